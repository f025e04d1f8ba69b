// Text files as DOS programs have them: bound to a name, opened or created,
// read and written a line at a time through 128-character blocks, with one
// pending error code for the whole program instead of reported failures.
//
// A failed operation leaves its code pending; TakeIoResult hands it over
// and clears it. While a code is pending every read, write, line end and
// end-of-file test on any stream does nothing (a read gives an empty line,
// the end-of-file test answers "not at end"). Bind, open, create, close
// and delete ignore a pending code and replace it only when they fail.
#pragma once
#include <cstdint>

#include "os_files.h"
#include "text.h"

constexpr uint16_t kStreamBlock = 128;

// Codes of the stream layer itself; the OS layer's codes pass through.
constexpr uint16_t kFileNotOpen = 103;

enum class StreamMode : uint8_t { kClosed, kInput, kOutput };

struct TextStream {
  Text name;
  OsHandle handle;
  StreamMode mode;
  bool device;  // the console: every write goes out at once, unexamined
  bool ended;   // a Ctrl-Z or the physical end was met: nothing more is read
  uint8_t block[kStreamBlock];
  uint16_t used;   // output: characters waiting; input: characters in block
  uint16_t taken;  // input: characters of block already consumed
};

uint16_t TakeIoResult();

void BindStream(TextStream& stream, const char* name);
void OpenStream(TextStream& stream);    // for reading
void CreateStream(TextStream& stream);  // for writing; truncates
// The console device "CON" as an output stream.
void OpenConsoleDevice(TextStream& stream);

// Up to 255 characters of the next line; the rest of a longer line and the
// line end are skipped. A line ends at CR, CR LF or LF; the document ends
// at its physical end or at the first Ctrl-Z.
void ReadStreamLine(TextStream& stream, Text& line);
bool StreamAtEnd(TextStream& stream);

void WriteStream(TextStream& stream, const Text& text);
void WriteStream(TextStream& stream, const char* text);
void WriteStreamLineEnd(TextStream& stream);
// The text and a line end.
void WriteStreamLine(TextStream& stream, const Text& text);

// Writes the last, partial block of an output stream, then closes.
void CloseStream(TextStream& stream);
void DeleteStream(const TextStream& stream);

// The keyboard line: ReadLineEcho, or an empty line at once while a code
// is pending.
void ReadKeyboardLine(Text& line);

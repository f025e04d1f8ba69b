#include "text_stream.h"

#include "console.h"

namespace {

constexpr uint16_t kNotOpenForInput = 104;
constexpr uint16_t kNotOpenForOutput = 105;

constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kCtrlZ = 26;

uint16_t pending = 0;

void Fail(uint16_t code) {
  if (code != 0) pending = code;
}

// Makes sure a character is waiting in the block. False at the end of the
// document, or when the read failed (its code is then pending).
bool FillBlock(TextStream& stream) {
  if (stream.taken < stream.used) return true;
  if (stream.ended) return false;
  uint16_t got = 0;
  const uint16_t code = OsRead(stream.handle, stream.block, kStreamBlock, got);
  stream.used = 0;
  stream.taken = 0;
  if (code != 0) {
    Fail(code);
    return false;
  }
  if (got == 0) {
    stream.ended = true;
    return false;
  }
  stream.used = got;
  return true;
}

// The next character, or -1 where the document ends (its physical end, a
// Ctrl-Z, or a read that failed).
int PeekChar(TextStream& stream) {
  if (!FillBlock(stream)) return -1;
  const uint8_t c = stream.block[stream.taken];
  if (c == kCtrlZ) {
    stream.ended = true;
    stream.taken = stream.used;
    return -1;
  }
  return c;
}

void WriteBytes(TextStream& stream, const uint8_t* bytes, uint16_t count) {
  if (pending != 0) return;
  if (stream.mode != StreamMode::kOutput) {
    Fail(kNotOpenForOutput);
    return;
  }
  if (stream.device) {
    // Screen output: on the screen when this returns, never examined.
    OsWrite(stream.handle, bytes, count);
    return;
  }
  for (uint16_t i = 0; i < count; ++i) {
    stream.block[stream.used++] = bytes[i];
    if (stream.used == kStreamBlock) {
      stream.used = 0;
      const uint16_t code = OsWrite(stream.handle, stream.block, kStreamBlock);
      if (code != 0) {
        Fail(code);
        return;
      }
    }
  }
}

void Start(TextStream& stream, StreamMode mode) {
  stream.mode = mode;
  stream.ended = false;
  stream.used = 0;
  stream.taken = 0;
}

}  // namespace

uint16_t TakeIoResult() {
  const uint16_t code = pending;
  pending = 0;
  return code;
}

bool IoPending() { return pending != 0; }

void BindStream(TextStream& stream, const char* name) {
  stream.name = MakeText(name);
  stream.handle = -1;
  stream.device = false;
  Start(stream, StreamMode::kClosed);
}

void OpenStream(TextStream& stream) {
  const uint16_t code = OsOpenRead(stream.name, stream.handle);
  Start(stream, code == 0 ? StreamMode::kInput : StreamMode::kClosed);
  Fail(code);
}

void CreateStream(TextStream& stream) {
  const uint16_t code = OsCreate(stream.name, stream.handle);
  Start(stream, code == 0 ? StreamMode::kOutput : StreamMode::kClosed);
  Fail(code);
}

void OpenConsoleDevice(TextStream& stream) {
  BindStream(stream, "CON");
  CreateStream(stream);
  stream.device = true;
}

void ReadStreamLine(TextStream& stream, Text& line) {
  TextClear(line);
  if (pending != 0) return;
  if (stream.mode != StreamMode::kInput) {
    Fail(kNotOpenForInput);
    return;
  }
  for (;;) {
    const int c = PeekChar(stream);
    if (c < 0) return;  // the last line, without a line end
    ++stream.taken;
    if (c == kLineFeed) return;
    if (c == kCarriageReturn) {
      if (PeekChar(stream) == kLineFeed) ++stream.taken;
      return;
    }
    // Past 255 characters the rest of the line is skipped.
    TextAppendChar(line, static_cast<char>(c));
  }
}

bool StreamAtEnd(TextStream& stream) {
  if (pending != 0) return false;
  if (stream.mode != StreamMode::kInput) {
    Fail(kNotOpenForInput);
    return true;
  }
  return PeekChar(stream) < 0;
}

void WriteStream(TextStream& stream, const Text& text) {
  WriteBytes(stream, reinterpret_cast<const uint8_t*>(text.ch), text.length);
}

void WriteStream(TextStream& stream, const char* text) {
  uint16_t length = 0;
  while (text[length] != '\0') ++length;
  WriteBytes(stream, reinterpret_cast<const uint8_t*>(text), length);
}

void WriteStreamLineEnd(TextStream& stream) {
  static const uint8_t kLineEnd[] = {kCarriageReturn, kLineFeed};
  WriteBytes(stream, kLineEnd, sizeof kLineEnd);
}

void CloseStream(TextStream& stream) {
  if (stream.mode == StreamMode::kClosed) {
    Fail(kFileNotOpen);
    return;
  }
  uint16_t code = 0;
  if (stream.mode == StreamMode::kOutput && !stream.device && stream.used > 0)
    code = OsWrite(stream.handle, stream.block, stream.used);
  const uint16_t closed = OsClose(stream.handle);
  Start(stream, StreamMode::kClosed);
  Fail(code != 0 ? code : closed);
}

void DeleteStream(TextStream& stream) { Fail(OsDelete(stream.name)); }

void ReadKeyboardLine(Text& line) {
  if (pending != 0) {
    TextClear(line);
    return;
  }
  ReadLineEcho(line);
}

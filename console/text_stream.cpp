#include "text_stream.h"

#include <cstddef>

#include "console.h"

namespace {

constexpr uint16_t kNotOpenForInput = 104;
constexpr uint16_t kNotOpenForOutput = 105;

constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kCtrlZ = 26;

uint16_t pending = 0;

// Where a block's worth of a long line is copied as it is scanned.
uint8_t scratch[kStreamBlock];

// Text is scanned and copied a machine word at a time: as wide as the
// target's registers, its bytes in address order from the low end on any
// byte order (compilers make each of these one load or store).
using Word = unsigned long;
constexpr Word kOnes = ~Word{0} / 0xFF;  // 01h in every byte
constexpr Word kHighs = kOnes * 0x80;

inline uint32_t Load32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline void Store32(uint8_t* p, uint32_t w) {
  p[0] = static_cast<uint8_t>(w);
  p[1] = static_cast<uint8_t>(w >> 8);
  p[2] = static_cast<uint8_t>(w >> 16);
  p[3] = static_cast<uint8_t>(w >> 24);
}

// A word of 32 bits has no upper half (shifted twice: never by its width).
inline Word LoadWord(const uint8_t* p) {
  Word w = Load32(p);
  if (sizeof(Word) > 4) w |= Word{Load32(p + 4)} << 16 << 16;
  return w;
}

inline void StoreWord(uint8_t* p, Word w) {
  Store32(p, static_cast<uint32_t>(w));
  if (sizeof(Word) > 4) Store32(p + 4, static_cast<uint32_t>(w >> 16 >> 16));
}

// A word at a time; the last word ends at the last byte, over part of
// the one before it.
void CopyBytes(uint8_t* __restrict to, const uint8_t* __restrict from, size_t count) {
  if (count < sizeof(Word)) {
    for (size_t i = 0; i < count; ++i) to[i] = from[i];
    return;
  }
  const size_t last = count - sizeof(Word);
  for (size_t i = 0; i < last; i += sizeof(Word)) StoreWord(to + i, LoadWord(from + i));
  StoreWord(to + last, LoadWord(from + last));
}

// Copies from[i..n) to `to` up to the first character below 1Bh, and
// returns where that is (n when there is none). Text seldom goes there,
// so whole words are copied and passed over at a time, and the word that
// holds such a character is copied whole.
size_t CopyText(uint8_t* __restrict to, const uint8_t* __restrict from, size_t i, size_t n) {
  for (size_t words = (n - i) / sizeof(Word); words > 0; --words, i += sizeof(Word)) {
    const Word w = LoadWord(from + i);
    StoreWord(to + i, w);
    // The high bit of each byte below 1Bh, and maybe of bytes after the
    // first such byte (a borrow runs on), never of a byte before it.
    const Word below = (w - kOnes * (kCtrlZ + 1)) & ~w & kHighs;
    if (below != 0) return i + static_cast<size_t>(__builtin_ctzl(below) / 8);
  }
  for (; i < n && from[i] > kCtrlZ; ++i) to[i] = from[i];
  return i;
}

bool StopsLine(uint8_t c) { return c == kCarriageReturn || c == kLineFeed || c == kCtrlZ; }

// Copies from[0..n) to `to` up to the first character that stops a line
// (all three lie below 1Bh), and returns how many came before it.
uint16_t CopyToStop(uint8_t* __restrict to, const uint8_t* __restrict from, uint16_t n) {
  for (size_t i = 0;; ++i) {
    i = CopyText(to, from, i, n);
    if (i == n || StopsLine(from[i])) return static_cast<uint16_t>(i);
    to[i] = from[i];  // a control character of the text
  }
}

// A failed operation leaves its code pending; success leaves it alone.
void LeavePending(uint16_t code) {
  if (code != 0) pending = code;
}

// Reads the next block into an empty one. False at the end of the
// document, or when the read failed (its code is then pending).
bool ReadBlock(TextStream& stream) {
  if (stream.ended) return false;
  uint16_t got = 0;
  const uint16_t code = OsRead(stream.handle, stream.block, kStreamBlock, got);
  stream.used = 0;
  stream.taken = 0;
  if (code != 0) {
    LeavePending(code);
    return false;
  }
  if (got == 0) {
    stream.ended = true;
    return false;
  }
  stream.used = got;
  return true;
}

// Makes sure a character is waiting in the block.
inline bool FillBlock(TextStream& stream) {
  return stream.taken < stream.used || ReadBlock(stream);
}

// The next character, or -1 where the document ends (its physical end, a
// Ctrl-Z, or a read that failed).
inline int PeekChar(TextStream& stream) {
  if (!FillBlock(stream)) return -1;
  const uint8_t c = stream.block[stream.taken];
  if (c == kCtrlZ) {
    stream.ended = true;
    stream.taken = stream.used;
    return -1;
  }
  return c;
}

// Whether a write may go ahead: no code pending, the stream open for
// output (else its code is left pending).
bool MayWrite(const TextStream& stream) {
  if (pending != 0) return false;
  if (stream.mode == StreamMode::kOutput) return true;
  LeavePending(kNotOpenForOutput);
  return false;
}

// Into the block of a file: whole blocks go out as they fill, the rest
// waits there. False when a write failed (its code is then pending).
bool PutInBlock(TextStream& stream, const uint8_t* bytes, uint16_t count) {
  for (;;) {
    // In size_t, as CopyBytes counts: no narrowed value between the
    // room found here and the count it copies (which an analyser follows).
    const size_t room = size_t{kStreamBlock} - stream.used;
    if (size_t{count} < room) break;
    CopyBytes(stream.block + stream.used, bytes, room);
    bytes += room;
    count = static_cast<uint16_t>(count - room);
    stream.used = 0;
    const uint16_t code = OsWrite(stream.handle, stream.block, kStreamBlock);
    if (code != 0) {
      LeavePending(code);
      return false;
    }
  }
  CopyBytes(stream.block + stream.used, bytes, count);
  stream.used = static_cast<uint16_t>(stream.used + count);
  return true;
}

const uint8_t kLineEnd[] = {kCarriageReturn, kLineFeed};

void WriteBytes(TextStream& stream, const uint8_t* bytes, uint16_t count) {
  if (!MayWrite(stream)) return;
  if (stream.device)
    OsWrite(stream.handle, bytes, count);  // on the screen when this returns, never examined
  else
    PutInBlock(stream, bytes, count);
}

// The stream in a new mode with an empty block.
void EnterMode(TextStream& stream, StreamMode mode) {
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

void BindStream(TextStream& stream, const char* name) {
  stream.name = MakeText(name);
  stream.handle = -1;
  stream.device = false;
  EnterMode(stream, StreamMode::kClosed);
}

void OpenStream(TextStream& stream) {
  const uint16_t code = OsOpenRead(stream.name, stream.handle);
  EnterMode(stream, code == 0 ? StreamMode::kInput : StreamMode::kClosed);
  LeavePending(code);
}

void CreateStream(TextStream& stream) {
  const uint16_t code = OsCreate(stream.name, stream.handle);
  EnterMode(stream, code == 0 ? StreamMode::kOutput : StreamMode::kClosed);
  LeavePending(code);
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
    LeavePending(kNotOpenForInput);
    return;
  }
  for (;;) {
    if (!FillBlock(stream)) return;  // the last line, without a line end
    const uint8_t* const from = stream.block + stream.taken;
    const uint16_t left = static_cast<uint16_t>(stream.used - stream.taken);
    const uint16_t room = static_cast<uint16_t>(sizeof line.ch - line.length);
    uint8_t* const rest_of_line = reinterpret_cast<uint8_t*>(line.ch) + line.length;
    // Straight into the line when the rest of the block fits there (always
    // while the line has at most 127 characters); else through the scratch
    // block, and past 255 characters the rest of the line is skipped.
    uint8_t* const to = left <= room ? rest_of_line : scratch;
    const uint16_t before_stop = CopyToStop(to, from, left);
    const uint16_t count = before_stop < room ? before_stop : room;
    if (to == scratch) CopyBytes(rest_of_line, scratch, count);
    line.length = static_cast<uint8_t>(line.length + count);
    stream.taken = static_cast<uint16_t>(stream.taken + before_stop);
    if (before_stop == left) continue;
    const uint8_t c = from[before_stop];
    if (c == kCtrlZ) {
      PeekChar(stream);  // marks the end of the document
      return;
    }
    ++stream.taken;
    if (c == kCarriageReturn && PeekChar(stream) == kLineFeed) ++stream.taken;
    return;
  }
}

bool StreamAtEnd(TextStream& stream) {
  if (pending != 0) return false;
  if (stream.mode != StreamMode::kInput) {
    LeavePending(kNotOpenForInput);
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

void WriteStreamLineEnd(TextStream& stream) { WriteBytes(stream, kLineEnd, sizeof kLineEnd); }

void WriteStreamLine(TextStream& stream, const Text& text) {
  if (stream.device || !MayWrite(stream)) {
    WriteStream(stream, text);
    WriteStreamLineEnd(stream);
    return;
  }
  if (!PutInBlock(stream, reinterpret_cast<const uint8_t*>(text.ch), text.length)) return;
  // The line end mostly fits in what is left of the block.
  if (stream.used + sizeof kLineEnd < kStreamBlock) {
    stream.block[stream.used] = kCarriageReturn;
    stream.block[stream.used + 1] = kLineFeed;
    stream.used = static_cast<uint16_t>(stream.used + sizeof kLineEnd);
  } else {
    PutInBlock(stream, kLineEnd, sizeof kLineEnd);
  }
}

void CloseStream(TextStream& stream) {
  if (stream.mode == StreamMode::kClosed) {
    LeavePending(kFileNotOpen);
    return;
  }
  uint16_t code = 0;
  if (stream.mode == StreamMode::kOutput && !stream.device && stream.used > 0)
    code = OsWrite(stream.handle, stream.block, stream.used);
  const uint16_t closed = OsClose(stream.handle);
  EnterMode(stream, StreamMode::kClosed);
  LeavePending(code != 0 ? code : closed);
}

void DeleteStream(const TextStream& stream) { LeavePending(OsDelete(stream.name)); }

void ReadKeyboardLine(Text& line) {
  if (pending != 0) {
    TextClear(line);
    return;
  }
  ReadLineEcho(line);
}

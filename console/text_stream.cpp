#include "text_stream.h"

#include "console.h"

namespace {

constexpr uint16_t kNotOpenForInput = 104;
constexpr uint16_t kNotOpenForOutput = 105;

constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kCtrlZ = 26;

uint16_t pending = 0;

void CopyBytes(uint8_t* __restrict to, const uint8_t* __restrict from, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) to[i] = from[i];
}

// The first character at or after p that is below 1Bh, or end. The three
// characters that stop a line all lie there, where text seldom goes, so
// whole words of text are passed over at a time.
const uint8_t* SkipText(const uint8_t* p, const uint8_t* end) {
  using Word = uint32_t;
  constexpr Word kOnes = 0x01010101u;
  constexpr Word kHighs = 0x80808080u;
  while (end - p >= static_cast<int>(sizeof(Word))) {
    const Word w = static_cast<Word>(p[0]) | static_cast<Word>(p[1]) << 8 |
                   static_cast<Word>(p[2]) << 16 | static_cast<Word>(p[3]) << 24;
    // Nonzero exactly when some byte of w is below 1Bh.
    if (((w - kOnes * kCtrlZ - kOnes) & ~w & kHighs) != 0) break;
    p += sizeof(Word);
  }
  for (; p < end; ++p)
    if (*p <= kCtrlZ) break;
  return p;
}

// A failed operation leaves its code pending; success leaves it alone.
void LeavePending(uint16_t code) {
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
    LeavePending(kNotOpenForOutput);
    return;
  }
  if (stream.device) {
    // Screen output: on the screen when this returns, never examined.
    OsWrite(stream.handle, bytes, count);
    return;
  }
  while (count > 0) {
    uint16_t room = static_cast<uint16_t>(kStreamBlock - stream.used);
    if (room > count) room = count;
    CopyBytes(stream.block + stream.used, bytes, room);
    stream.used = static_cast<uint16_t>(stream.used + room);
    bytes += room;
    count = static_cast<uint16_t>(count - room);
    if (stream.used == kStreamBlock) {
      stream.used = 0;
      const uint16_t code = OsWrite(stream.handle, stream.block, kStreamBlock);
      if (code != 0) {
        LeavePending(code);
        return;
      }
    }
  }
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
    // Find where the line stops in this block.
    const uint8_t* const from = stream.block + stream.taken;
    const uint8_t* const end = stream.block + stream.used;
    const uint8_t* p = from;
    uint8_t c = 0;
    for (;;) {
      p = SkipText(p, end);
      if (p == end) break;
      c = *p;
      if (c == kCarriageReturn || c == kLineFeed || c == kCtrlZ) break;
      ++p;
    }
    // Past 255 characters the rest of the line is skipped.
    uint16_t count = static_cast<uint16_t>(p - from);
    const uint16_t room = static_cast<uint16_t>(sizeof line.ch - line.length);
    if (count > room) count = room;
    CopyBytes(reinterpret_cast<uint8_t*>(line.ch) + line.length, from, count);
    line.length = static_cast<uint8_t>(line.length + count);
    stream.taken = static_cast<uint16_t>(p - stream.block);
    if (p == end) continue;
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

void WriteStreamLineEnd(TextStream& stream) {
  static const uint8_t kLineEnd[] = {kCarriageReturn, kLineFeed};
  WriteBytes(stream, kLineEnd, sizeof kLineEnd);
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

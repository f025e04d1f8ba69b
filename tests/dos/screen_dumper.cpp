// SCRDUMP: a test helper run right after the program under test. Writes
// DUMP.TXT: the last exit code, the video mode, the cursor, the interrupt
// vectors against those the key feeder saw, the feeder's log and what its
// trigger saw, and the 80x25 text screen.
#include "../../console/os_files.h"
#include "../../dos/dos_calls.h"
#include "feed_state.h"

extern "C" void DosMain();

namespace {

OsHandle out;
uint8_t line[128];
int line_length = 0;

void Put(char c) {
  if (line_length < static_cast<int>(sizeof line)) line[line_length++] = static_cast<uint8_t>(c);
}

void Put(const char* s) {
  while (*s != '\0') Put(*s++);
}

void PutHex(uint16_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    Put("0123456789ABCDEF"[value >> shift & 15]);
}

void PutDecimal(uint16_t value) {
  char digits[6];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) Put(digits[--n]);
}

void EndLine() {
  Put("\r\n");
  OsWrite(out, line, static_cast<uint16_t>(line_length));
  line_length = 0;
}

// INT 21h AH=4Dh: AL the exit code of the program that ended last, AH how
// it ended.
uint16_t LastExitCode() {
  uint16_t ax = 0x4D00;
  asm volatile("int $0x21" : "+a"(ax) : : "cc", "memory");
  return ax;
}

// The key feeder answers INT 16h AX=FEEDh with ES:BX at its state.
bool FindFeeder(FarPointer& state) {
  uint16_t ax = kFeedQuery, bx = 0, es = 0;
  asm volatile(
      "pushw %%es\n\t"
      "int $0x16\n\t"
      "movw %%es, %2\n\t"
      "popw %%es"
      : "+a"(ax), "+b"(bx), "=r"(es)
      :
      : "cc", "memory");
  state = FarPointer{bx, es};
  return ax == kFeedSignature;
}

uint16_t FeedWord(const FarPointer& state, uint16_t offset) {
  return PeekWord(state.segment, static_cast<uint16_t>(state.offset + offset));
}

void PutCursorWord(uint16_t word) {
  PutDecimal(static_cast<uint16_t>((word & 0xFF) + 1));
  Put(' ');
  PutDecimal(static_cast<uint16_t>((word >> 8) + 1));
}

}  // namespace

void DosMain() {
  const uint16_t exit_code = LastExitCode();
  if (OsCreate(MakeText("DUMP.TXT"), out) != 0) DosTerminate(1);

  Put("exit ");
  PutDecimal(exit_code & 0xFF);
  Put(' ');
  PutDecimal(exit_code >> 8);
  EndLine();

  const uint8_t mode = PeekByte(0x0040, 0x0049);
  const uint8_t page = PeekByte(0x0040, 0x0062);
  Put("mode ");
  PutHex(mode, 2);
  EndLine();
  Put("cursor ");
  PutCursorWord(PeekWord(0x0040, static_cast<uint16_t>(0x0050 + 2 * page)));
  EndLine();
  // The BIOS's Ctrl-Break flag, which a DOS kernel reads on console I/O.
  Put("breakflag ");
  PutHex(PeekByte(0x0040, 0x0071), 2);
  EndLine();

  FarPointer state;
  const bool fed = FindFeeder(state);
  for (int i = 0; i < kFeedVectors; ++i) {
    const FarPointer now = DosGetVector(kFeedVectorNumbers[i]);
    Put("vector ");
    PutHex(kFeedVectorNumbers[i], 2);
    if (fed) {
      Put(' ');
      PutHex(FeedWord(state, static_cast<uint16_t>(offsetof(FeedState, vector_segment) + 2 * i)),
             4);
      Put(':');
      PutHex(FeedWord(state, static_cast<uint16_t>(offsetof(FeedState, vector_offset) + 2 * i)), 4);
    }
    Put(' ');
    PutHex(now.segment, 4);
    Put(':');
    PutHex(now.offset, 4);
    EndLine();
  }
  if (fed) {
    Put("keys ");
    PutDecimal(FeedWord(state, offsetof(FeedState, next)));
    Put(' ');
    PutDecimal(FeedWord(state, offsetof(FeedState, count)));
    EndLine();
    Put("trigger");
    for (uint16_t at = offsetof(FeedState, trigger.seen); at < offsetof(FeedState, count);
         at += 2) {
      Put(' ');
      PutDecimal(FeedWord(state, at));
    }
    EndLine();
    const uint16_t entries = FeedWord(state, offsetof(FeedState, log_count));
    for (uint16_t i = 0; i < entries; ++i) {
      const uint16_t at =
          static_cast<uint16_t>(offsetof(FeedState, log) + i * sizeof(FeedLogEntry));
      const uint16_t kind = FeedWord(state, at);
      const uint16_t a = FeedWord(state, static_cast<uint16_t>(at + 2));
      const uint16_t b = FeedWord(state, static_cast<uint16_t>(at + 4));
      if (kind == kEventRead) {
        Put("read ");
        PutDecimal(b);
        Put(' ');
        PutCursorWord(a);
      } else {
        Put("typematic ");
        PutHex(a, 4);
        Put(' ');
        PutDecimal(b);
      }
      EndLine();
    }
  }

  Put("screen");
  EndLine();
  const uint16_t video = mode == 7 ? 0xB000 : 0xB800;
  const uint16_t start = static_cast<uint16_t>(page * PeekWord(0x0040, 0x004C));
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < 80; ++column)
      Put(static_cast<char>(
          PeekByte(video, static_cast<uint16_t>(start + (row * 80 + column) * 2))));
    EndLine();
  }
  OsClose(out);
  DosTerminate(0);
}

// KEYFEED: a resident test helper that types the keys of KEYS.TXT into the
// BIOS keyboard buffer as the program under test reads them. It hooks
// INT 16h (and INT 1Ch for programs that ask DOS instead of the BIOS),
// refills the 15-key buffer, and holds back the keys after a barrier ("|")
// until the program waits for a key with the buffer empty. It logs every
// key read with the cursor position and every INT 16h AX=0305h call.
//
// KEYS.TXT: whitespace-separated items: a BIOS key word in hex (scan code
// high, character low), "|" for a barrier, "!" for Ctrl-Break, "^" for a break raised by DOS (INT
// 23h).
#include "../../console/os_files.h"
#include "../../dos/dos_calls.h"
#include "feed_state.h"

extern "C" {
FeedState feed;
uint16_t feed_in_ax, feed_in_bx;
FarPointer feed_old_keyboard, feed_old_timer;
uint8_t feed_busy;
uint8_t feed_dos_break;  // raise INT 23h once this call is back on the caller's stack
uint16_t feed_saved_ss;
uint32_t feed_saved_esp;
uint8_t feed_stack[1024];
void FeedOnKeyboard();
void FeedOnTimer();
void FeedKeyboardEntry();
void FeedTimerEntry();
void DosMain();
extern char __bss_end[];
}

// Both entries run the C++ part on the feeder's own stack, with DS = ES =
// SS = the feeder's segment, and then chain to the vector they replaced.
// A call that arrives while the C++ part runs is only chained.
asm(R"(
        .text
        .code16
        # Calls a C++ handler on the feeder's own stack and comes back.
        .macro  ON_FEEDER_STACK handler
        pushal
        pushw   %ds
        pushw   %es
        movw    %ss, %cs:feed_saved_ss
        movl    %esp, %cs:feed_saved_esp
        movw    %cs, %ax
        movw    %ax, %ss
        movl    $feed_stack+1024, %esp
        movw    %ax, %ds
        movw    %ax, %es
        cld
        calll   \handler
        movw    %cs:feed_saved_ss, %ss
        movl    %cs:feed_saved_esp, %esp
        popw    %es
        popw    %ds
        popal
        .endm
FeedKeyboardEntry:
        cmpw    $0xFEED, %ax
        jne     1f
        pushw   %cs
        popw    %es
        movw    $feed, %bx
        movw    $0x4B46, %ax
        iretw
1:      cmpb    $0, %cs:feed_busy
        jne     2f
        movb    $1, %cs:feed_busy
        movw    %ax, %cs:feed_in_ax
        movw    %bx, %cs:feed_in_bx
        ON_FEEDER_STACK FeedOnKeyboard
        movb    $0, %cs:feed_busy
        # A break as DOS raises it: INT 23h on the caller's own stack.
        cmpb    $0, %cs:feed_dos_break
        je      2f
        movb    $0, %cs:feed_dos_break
        int     $0x23
2:      ljmpw   *%cs:feed_old_keyboard

FeedTimerEntry:
        cmpb    $0, %cs:feed_busy
        jne     3f
        movb    $1, %cs:feed_busy
        ON_FEEDER_STACK FeedOnTimer
        movb    $0, %cs:feed_busy
3:      ljmpw   *%cs:feed_old_timer
        .code16gcc
)");

namespace {

bool armed = false;

bool BufferEmpty() { return PeekWord(0x0040, 0x001A) == PeekWord(0x0040, 0x001C); }

// The BIOS's own INT 16h AH=05h: false when the buffer is full.
bool Push(uint16_t key) {
  uint16_t ax = 0x0500;
  asm volatile("pushfw\n\tlcallw *%2"
               : "+a"(ax)
               : "c"(key), "m"(feed_old_keyboard)
               : "cc", "memory");
  return (ax & 0xFF) == 0;
}

// What the BIOS does on Ctrl-Break: INT 1Bh, then a zero key word.
void PressCtrlBreak() {
  asm volatile("int $0x1B" : : : "cc", "memory");
  Push(0x0000);
}

void Log(uint16_t kind, uint16_t a) {
  if (feed.log_count >= kFeedMaxLog) return;
  feed.log[feed.log_count++] = FeedLogEntry{kind, a, feed.reads};
}

void Refill() {
  while (feed.next < feed.count) {
    const uint16_t item = feed.items[feed.next];
    if (item == kFeedBarrier) return;
    if (item == kFeedDosBreak) {
      if (!BufferEmpty()) return;
      ++feed.next;
      feed_dos_break = 1;
      return;
    }
    if (item == kFeedBreak) {
      if (!BufferEmpty()) return;
      ++feed.next;
      PressCtrlBreak();
      return;
    }
    if (!Push(item)) return;
    ++feed.next;
  }
}

int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void ReadScript() {
  OsHandle file;
  if (OsOpenRead(MakeText("KEYS.TXT"), file) != 0) return;
  static uint8_t buffer[4096];
  uint16_t got = 0;
  OsRead(file, buffer, sizeof buffer, got);
  OsClose(file);
  uint16_t word = 0;
  int digits = 0;
  for (uint16_t i = 0; i <= got && feed.count < kFeedMaxItems; ++i) {
    const uint8_t c = i < got ? buffer[i] : ' ';
    const int d = HexDigit(c);
    if (d >= 0) {
      word = static_cast<uint16_t>(word << 4 | d);
      ++digits;
      continue;
    }
    if (digits > 0) feed.items[feed.count++] = word;
    word = 0;
    digits = 0;
    if (c == '|') feed.items[feed.count++] = kFeedBarrier;
    if (c == '!') feed.items[feed.count++] = kFeedBreak;
    if (c == '^') feed.items[feed.count++] = kFeedDosBreak;
  }
}

}  // namespace

void FeedOnKeyboard() {
  const uint8_t function = feed_in_ax >> 8;
  if (feed_in_ax == 0x0305) Log(kEventTypematic, feed_in_bx);
  const bool read = function == 0x00 || function == 0x10;
  if (!read && function != 0x01 && function != 0x11) return;
  armed = true;
  if (BufferEmpty() && feed.next < feed.count && feed.items[feed.next] == kFeedBarrier) ++feed.next;
  Refill();
  if (read) {
    ++feed.reads;
    Log(kEventRead, PeekWord(0x0040, 0x0050));
  }
}

void FeedOnTimer() {
  if (armed) Refill();
}

void DosMain() {
  ReadScript();
  feed_old_keyboard = DosGetVector(0x16);
  feed_old_timer = DosGetVector(0x1C);
  DosSetVector(0x16, FarPointerTo(FeedKeyboardEntry));
  DosSetVector(0x1C, FarPointerTo(FeedTimerEntry));
  for (int i = 0; i < kFeedVectors; ++i) {
    const FarPointer p = DosGetVector(kFeedVectorNumbers[i]);
    feed.vector_offset[i] = p.offset;
    feed.vector_segment[i] = p.segment;
  }
  // INT 21h AH=31h: stay resident with the image and its static storage.
  const uint16_t paragraphs =
      static_cast<uint16_t>((reinterpret_cast<uintptr_t>(__bss_end) + 15) >> 4);
  asm volatile("int $0x21" : : "a"(0x3100), "d"(paragraphs) : "cc", "memory");
  __builtin_unreachable();
}

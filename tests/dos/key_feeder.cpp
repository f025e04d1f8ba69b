// KEYFEED: a resident test helper that types the keys of KEYS.TXT into the
// BIOS keyboard buffer as the program under test reads them. It hooks
// INT 16h (and INT 1Ch for programs that ask DOS instead of the BIOS),
// refills the 15-key buffer, and holds back the keys after a barrier ("|")
// until the program waits for a key with the buffer empty. It logs every
// key read with the cursor position and every INT 16h AX=0305h call.
//
// With a trigger it also hooks INT 21h, to raise DOS's break or a critical
// error from inside one of the program's DOS calls, and notes how the
// program's critical-error handler answered.
//
// KEYS.TXT: whitespace-separated items: a BIOS key word in hex (scan code
// high, character low), "|" for a barrier, "!" for Ctrl-Break, "^" for a
// break raised by DOS (INT 23h) at the next key wait; and "@" followed by
// the four numbers of a FeedTrigger (vector, function, at, allowed), for
// which the feeder hooks INT 21h too.
#include "../../console/os_files.h"
#include "../../dos/dos_calls.h"
#include "feed_state.h"

extern "C" {
FeedState feed;
uint16_t feed_in_ax, feed_in_bx;
FarPointer feed_old_keyboard, feed_old_timer, feed_old_dos;
uint8_t feed_busy;
uint8_t feed_dos_break;  // raise INT 23h once this call is back on the caller's stack
uint8_t feed_raise;      // from INT 21h: 23h or 24h to raise on the caller's stack
uint8_t feed_error_ah;   // INT 24h: AH as DOS sets it
uint8_t feed_action;     // what DOS makes of the INT 24h answer: 0-3 as AL
uint8_t feed_answer, feed_kept;
uint16_t feed_error_sp;
uint16_t feed_device[9] = {0xFFFF, 0xFFFF, 0x0000};  // a block device's header
uint16_t feed_saved_ss;
uint32_t feed_saved_esp;
uint8_t feed_stack[1024];
void FeedOnKeyboard();
void FeedOnTimer();
void FeedOnDos();
void FeedOnAnswer();
void FeedKeyboardEntry();
void FeedTimerEntry();
void FeedDosEntry();
void DosMain();
extern char __bss_end[];
}

// The entries run the C++ part on the feeder's own stack, with DS = ES =
// SS = the feeder's segment, and then chain to the vector they replaced.
// A call that arrives while a C++ part runs is only chained.
asm(R"(
        .text
        .code16
        # Calls a C++ handler on the feeder's own stack, busy meanwhile, with
        # the caller's AX and BX in feed_in_ax and feed_in_bx, and comes back.
        .macro  ON_FEEDER_STACK handler
        movb    $1, %cs:feed_busy
        movw    %ax, %cs:feed_in_ax
        movw    %bx, %cs:feed_in_bx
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
        movb    $0, %cs:feed_busy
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
        ON_FEEDER_STACK FeedOnKeyboard
        # A break as DOS raises it: INT 23h on the caller's own stack.
        cmpb    $0, %cs:feed_dos_break
        je      2f
        movb    $0, %cs:feed_dos_break
        int     $0x23
2:      ljmpw   *%cs:feed_old_keyboard

FeedTimerEntry:
        cmpb    $0, %cs:feed_busy
        jne     3f
        ON_FEEDER_STACK FeedOnTimer
3:      ljmpw   *%cs:feed_old_timer

FeedDosEntry:
        cmpb    $0, %cs:feed_busy
        jne     9f
        ON_FEEDER_STACK FeedOnDos
        cmpb    $0x23, %cs:feed_raise
        je      4f
        cmpb    $0x24, %cs:feed_raise
        je      5f
9:      ljmpw   *%cs:feed_old_dos

        # A break as DOS raises it: with the caller's registers, on the
        # caller's stack. A handler that returns has the call made.
4:      movb    $0, %cs:feed_raise
        int     $0x23
        jmp     9b

        # A critical error as DOS raises it: the caller's registers on the
        # caller's stack under the INT 24h frame, AH the allowed actions
        # (and a write to the data area), AL the drive, DI the error code,
        # BP:SI the device's header.
5:      movb    $0, %cs:feed_raise
        pushw   %es
        pushw   %ds
        pushw   %bp
        pushw   %di
        pushw   %si
        pushw   %dx
        pushw   %cx
        pushw   %bx
        pushw   %ax
        movw    %sp, %cs:feed_error_sp
        movb    %cs:feed_error_ah, %ah
        movb    $2, %al             # C:
        movw    $0x000A, %di        # write fault
        movw    %cs, %bp
        movw    $feed_device, %si
        int     $0x24
        movb    %al, %cs:feed_answer
        movb    $0, %cs:feed_kept
        cmpw    %sp, %cs:feed_error_sp
        jne     6f
        movw    %sp, %bp
        cmpw    2(%bp), %bx
        jne     6f
        cmpw    4(%bp), %cx
        jne     6f
        cmpw    6(%bp), %dx
        jne     6f
        movw    %ds, %ax
        cmpw    14(%bp), %ax
        jne     6f
        movw    %es, %ax
        cmpw    16(%bp), %ax
        jne     6f
        movb    $1, %cs:feed_kept
6:      movw    %cs:feed_error_sp, %sp
        popw    %ax
        popw    %bx
        popw    %cx
        popw    %dx
        popw    %si
        popw    %di
        popw    %bp
        popw    %ds
        popw    %es
        ON_FEEDER_STACK FeedOnAnswer
        cmpb    $1, %cs:feed_action
        je      9b                  # retry: the call is made again
        cmpb    $2, %cs:feed_action
        jne     7f
        movw    $0x4C00, %ax        # abort: DOS ends the program, status 0
        jmp     9b
7:      pushw   %bp
        movw    %sp, %bp
        cmpb    $0, %cs:feed_action
        jne     8f
        andw    $0xFFFE, 6(%bp)     # ignore: the write is taken as done
        movw    %cx, %ax
        popw    %bp
        iretw
8:      orw     $1, 6(%bp)          # fail: error 83, failed on INT 24h
        movw    $83, %ax
        popw    %bp
        iretw
        .code16gcc
)");

namespace {

bool armed = false;
// Set at the first INT 21h AH=4Ch: later calls are not the program's.
bool program_ended = false;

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

// What the BIOS does on Ctrl-Break: bit 7 of its break flag (0040:0071h)
// set, INT 1Bh, then a zero key word.
void PressCtrlBreak() {
  asm volatile(
      "pushw %%ds\n\t"
      "pushw $0x0040\n\t"
      "popw %%ds\n\t"
      "orb $0x80, 0x0071\n\t"
      "popw %%ds\n\t"
      "int $0x1B"
      :
      :
      : "cc", "memory");
  Push(0x0000);
}

void Log(uint16_t kind, uint16_t a) {
  if (feed.log_count >= kFeedMaxLog) return;
  feed.log[feed.log_count++] = FeedLogEntry{kind, a, feed.reads};
}

// INT 21h AX=4400h through DOS's own vector: bit 7 of DX, a device.
bool IsDevice(uint16_t handle) {
  uint16_t ax = 0x4400, dx = 0;
  bool failed;
  asm volatile("pushfw\n\tlcallw *%3"
               : "+a"(ax), "=d"(dx), "=@ccc"(failed)
               : "m"(feed_old_dos), "b"(handle)
               : "memory");
  return !failed && (dx & 0x80) != 0;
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

bool OnHandle(uint8_t function) { return function >= 0x3E && function <= 0x40; }

void ReadScript() {
  OsHandle file;
  if (OsOpenRead(MakeText("KEYS.TXT"), file) != 0) return;
  static uint8_t buffer[4096];
  uint16_t got = 0;
  OsRead(file, buffer, sizeof buffer, got);
  OsClose(file);
  uint16_t word = 0;
  int digits = 0;
  FeedTrigger& t = feed.trigger;
  uint16_t* const trigger_fields[4] = {&t.vector, &t.function, &t.at, &t.allowed};
  int trigger_field = 4;
  for (uint16_t i = 0; i <= got && feed.count < kFeedMaxItems; ++i) {
    const uint8_t c = i < got ? buffer[i] : ' ';
    const int d = HexDigit(c);
    if (d >= 0) {
      word = static_cast<uint16_t>(word << 4 | d);
      ++digits;
      continue;
    }
    if (digits > 0 && trigger_field < 4)
      *trigger_fields[trigger_field++] = word;
    else if (digits > 0)
      feed.items[feed.count++] = word;
    word = 0;
    digits = 0;
    if (c == '@') trigger_field = 0;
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

void FeedOnDos() {
  const uint8_t function = feed_in_ax >> 8;
  FeedTrigger& t = feed.trigger;
  if (function == 0x4C) program_ended = true;
  if (program_ended || t.fired || function != t.function) return;
  if (OnHandle(function) && IsDevice(feed_in_bx)) return;
  if (++t.seen != t.at) return;
  t.fired = 1;
  feed_raise = static_cast<uint8_t>(t.vector);
  feed_error_ah = static_cast<uint8_t>(t.allowed | 0x07);
}

// As DOS takes the answer: an ignore or retry that is not allowed fails
// the call; a fail that is not allowed, or any other answer, aborts.
void FeedOnAnswer() {
  FeedTrigger& t = feed.trigger;
  t.answer = feed_answer;
  t.kept = feed_kept;
  for (int i = 0; i < 3; ++i) {
    const uint16_t at = static_cast<uint16_t>(kFeedVectorNumbers[i] * 4);
    if (PeekWord(0, at) == feed.vector_offset[i] &&
        PeekWord(0, static_cast<uint16_t>(at + 2)) == feed.vector_segment[i])
      t.given_back |= static_cast<uint16_t>(1 << i);
  }
  uint8_t action = feed_answer;
  if (action == 0 || action == 1) {
    if ((t.allowed & (action == 0 ? 0x20 : 0x10)) == 0) action = 3;
  } else if (action != 3 || (t.allowed & 0x08) == 0) {
    action = 2;
  }
  feed_action = action;
  if (action == 2) program_ended = true;
}

void DosMain() {
  ReadScript();
  feed_old_keyboard = DosGetVector(0x16);
  feed_old_timer = DosGetVector(0x1C);
  DosSetVector(0x16, FarPointerTo(FeedKeyboardEntry));
  DosSetVector(0x1C, FarPointerTo(FeedTimerEntry));
  if (feed.trigger.vector != 0) {
    feed_old_dos = DosGetVector(0x21);
    DosSetVector(0x21, FarPointerTo(FeedDosEntry));
  }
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

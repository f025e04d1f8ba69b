// The interrupt vectors the programs take over while they run: the BIOS's
// Ctrl-Break (INT 1Bh) only records the key; DOS's break (INT 23h) ends the
// program with status 255; a critical error (INT 24h) fails the call
// instead of asking the user. All are given back on every way out.
#include "../../dos/dos_calls.h"
#include "dos_console.h"

// The three handlers, entered with only CS known. In a .COM program CS is
// also the data segment.
asm(R"(
        .text
        .code16
        .globl DosOnCtrlBreak, DosOnDosBreak, DosOnCriticalError
DosOnCtrlBreak:
        movb    $1, %cs:dos_break_flag
        iretw
DosOnCriticalError:
        movb    $3, %al             # fail the call, never ask
        iretw
DosOnDosBreak:
        # DOS raises this inside one of our own calls, on our stack.
        pushw   %cs
        popw    %ds
        pushw   %cs
        popw    %es
        cld
        movzwl  %sp, %esp
        calll   DosEndOnDosBreak
        .code16gcc
)");

extern "C" {
volatile uint8_t dos_break_flag = 0;
void DosOnCtrlBreak();
void DosOnDosBreak();
void DosOnCriticalError();
[[noreturn]] void DosEndOnDosBreak();
}

namespace {

constexpr uint8_t kCtrlBreakVector = 0x1B;
constexpr uint8_t kDosBreakVector = 0x23;
constexpr uint8_t kCriticalErrorVector = 0x24;

struct TakenVector {
  uint8_t number;
  FarPointer saved;
};
TakenVector taken[3];
int taken_count = 0;

void TakeVector(uint8_t number, void (*handler)()) {
  taken[taken_count].number = number;
  taken[taken_count].saved = DosGetVector(number);
  ++taken_count;
  DosSetVector(number, FarPointerTo(handler));
}

}  // namespace

void TakeVectors() {
  TakeVector(kCtrlBreakVector, DosOnCtrlBreak);
  TakeVector(kDosBreakVector, DosOnDosBreak);
  TakeVector(kCriticalErrorVector, DosOnCriticalError);
}

void GiveBackVectors() {
  while (taken_count > 0) {
    --taken_count;
    DosSetVector(taken[taken_count].number, taken[taken_count].saved);
  }
}

void DosEndOnDosBreak() {
  GiveBackVectors();
  DosTerminate(255);
}

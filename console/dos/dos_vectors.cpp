// The interrupt vectors the programs take over while they run: the BIOS's
// Ctrl-Break (INT 1Bh) only records the key, and takes it from the BIOS's
// break flag; DOS's break (INT 23h) removes
// the unfinished files and ends the program with status 255; a critical
// error (INT 24h) is answered without asking the user. All are given back
// on every way out.
#include "../../dos/dos_calls.h"
#include "dos_break.h"
#include "dos_console.h"

// The three handlers, entered with only CS known. In a .COM program CS is
// also the data segment.
//
// A critical error fails the call where DOS allows that, so that the
// program reports it; else it is ignored where DOS allows that; else DOS
// is told to abort, and ends the program. DOS wants SS, SP, DS, ES, BX, CX
// and DX as they came.
asm(R"(
        .text
        .code16
        # Calls a C++ function with DS and ES ours, on the stack as it is.
        .macro  CALL_WITH_OUR_SEGMENTS function
        pushw   %cs
        popw    %ds
        pushw   %cs
        popw    %es
        cld
        movzwl  %sp, %esp
        calll   \function
        .endm
        .globl DosOnCtrlBreak, DosOnDosBreak, DosOnCriticalError
DosOnCtrlBreak:
        # The BIOS has set bit 7 of 0040:0071h before calling this; left
        # set, a DOS that reads it on console I/O raises its own break,
        # after the program has ended or in the middle of its run. The
        # break is the program's now.
        pushw   %ds
        pushw   $0x0040
        popw    %ds
        andb    $0x7F, 0x0071
        popw    %ds
        movb    $1, %cs:dos_break_flag
        iretw
DosOnCriticalError:
        testb   $0x08, %ah          # fail allowed
        jz      1f
        movb    $3, %al
        iretw
1:      testb   $0x20, %ah          # ignore allowed
        jz      2f
        movb    $0, %al
        iretw
2:      # DOS raises it on the stack of the call that failed: ours.
        pushal
        pushw   %ds
        pushw   %es
        CALL_WITH_OUR_SEGMENTS GiveBackVectorsInTable
        popw    %es
        popw    %ds
        popal
        movb    $2, %al             # abort
        iretw
DosOnDosBreak:
        # DOS raises this inside one of our own calls, on our stack, and
        # takes any call in it.
        CALL_WITH_OUR_SEGMENTS DosEndOnDosBreak
        .code16gcc
)");

extern "C" {
volatile uint8_t dos_break_flag = 0;
void DosOnCtrlBreak();
void DosOnDosBreak();
void DosOnCriticalError();
[[noreturn]] void DosEndOnDosBreak();
void GiveBackVectorsInTable();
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

// Counted before it is set: a break in the call finds it and sets it back.
void TakeVector(uint8_t number, void (*handler)()) {
  taken[taken_count].number = number;
  taken[taken_count].saved = DosGetVector(number);
  ++taken_count;
  DosSetVector(number, FarPointerTo(handler));
}

// Inside a critical error DOS takes no vector call: there the vectors go
// back through the table itself. Each is counted off once it is back, so
// that DOS's break raised in the call that gives it back gives it back
// again.
void GiveBack(bool in_table) {
  while (taken_count > 0) {
    const TakenVector& t = taken[taken_count - 1];
    if (in_table)
      SetVectorInTable(t.number, t.saved);
    else
      DosSetVector(t.number, t.saved);
    --taken_count;
  }
}

}  // namespace

// DOS's break first and back last: a break DOS raises in any of these
// calls is ours, and gives back what was taken.
void TakeVectors() {
  TakeVector(kDosBreakVector, DosOnDosBreak);
  TakeVector(kCtrlBreakVector, DosOnCtrlBreak);
  TakeVector(kCriticalErrorVector, DosOnCriticalError);
}

void GiveBackVectors() { GiveBack(false); }

void GiveBackVectorsInTable() { GiveBack(true); }

void DosEndOnDosBreak() {
  DosBreakRemoveMarked();
  GiveBackVectors();
  DosTerminate(255);
}

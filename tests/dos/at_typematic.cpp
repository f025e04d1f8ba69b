// ATRATE: a resident test helper for machines whose BIOS ignores INT 16h
// AX=0305h (QEMU's SeaBIOS): it does what a PC/AT BIOS does for that call,
// the keyboard's set-typematic command F3h and then the rate byte, BH the
// delay in bits 5-6 and BL the rate in bits 0-4, each acknowledged by the
// keyboard. Every other INT 16h call goes on to the BIOS.
#include "../../dos/dos_calls.h"

extern "C" {
FarPointer at_old_keyboard;
void AtKeyboardEntry();
void DosMain();
extern char __bss_end[];
}

// Interrupts stay off from the command to the second acknowledgement, so
// that the BIOS's keyboard interrupt never takes an acknowledgement for a
// key. Each wait on the controller gives up after 64K polls: a keyboard
// that does not answer leaves the call as the BIOS would, done.
asm(R"(
        .text
        .code16
AtKeyboardEntry:
        cmpw    $0x0305, %ax
        je      1f
        ljmpw   *%cs:at_old_keyboard
1:      pushw   %ax
        pushw   %cx
        cli
        movb    $0xF3, %al
        call    AtSend
        movb    %bh, %al
        andb    $0x03, %al
        shlb    $5, %al
        movb    %bl, %ah
        andb    $0x1F, %ah
        orb     %ah, %al
        call    AtSend
        popw    %cx
        popw    %ax
        iretw
        # AL to the keyboard, then its answer read from the controller.
AtSend:
        movb    %al, %ah
        xorw    %cx, %cx
2:      inb     $0x64, %al          # input buffer full: not yet
        testb   $0x02, %al
        loopnz  2b
        movb    %ah, %al
        outb    %al, $0x60
        xorw    %cx, %cx
3:      inb     $0x64, %al          # output buffer full: the answer
        testb   $0x01, %al
        loopz   3b
        inb     $0x60, %al
        ret
        .code16gcc
)");

void DosMain() {
  at_old_keyboard = DosGetVector(0x16);
  DosSetVector(0x16, FarPointerTo(AtKeyboardEntry));
  // INT 21h AH=31h: stays resident, the PSP and the image in paragraphs.
  const uint16_t paragraphs =
      static_cast<uint16_t>((reinterpret_cast<uintptr_t>(__bss_end) + 15) >> 4);
  asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x3100)), "d"(paragraphs) : "memory");
}

// PC keystrokes from the keyboard BIOS (INT 16h).
#include "../../dos/dos_calls.h"
#include "../platform_console.h"
#include "dos_console.h"

namespace {

bool enhanced_keyboard = false;

// INT 16h AH=01h/11h: is a key waiting?
bool BiosKeyWaiting() {
  uint16_t ax = enhanced_keyboard ? 0x1100 : 0x0100;
  bool none;
  asm volatile("int $0x16" : "+a"(ax), "=@ccz"(none) : : "memory");
  return !none;
}

// INT 16h AH=00h/10h: takes the next key word.
uint16_t BiosTakeKey() {
  uint16_t ax = enhanced_keyboard ? 0x1000 : 0x0000;
  asm volatile("int $0x16" : "+a"(ax) : : "cc", "memory");
  return ax;
}

// Waits for the next interrupt (a keystroke or the timer tick).
void Idle() { asm volatile("sti\n\thlt" : : : "memory"); }

}  // namespace

void StartKeyboard() {
  // The BIOS notes a 101/102-key keyboard in 0040:0096 bit 4.
  enhanced_keyboard = (PeekByte(0x0040, 0x0096) & 0x10) != 0;
}

bool PlatformReadKey(uint16_t& key) {
  for (;;) {
    if (dos_break_flag) return false;
    if (!BiosKeyWaiting()) {
      Idle();
      continue;
    }
    uint16_t word = BiosTakeKey();
    // The BIOS leaves a zero word behind a Ctrl-Break.
    if (word == 0) continue;
    // The enhanced read marks the grey keys with E0h (and some BIOSes the
    // keys only it reports with F0h); they are extended keys like any other.
    // A character typed on the numeric pad with Alt has scan code 0.
    const uint8_t c = word & 0xFF;
    if ((c == 0xE0 || c == 0xF0) && (word >> 8) != 0) word &= 0xFF00;
    key = word;
    return true;
  }
}

bool PlatformBreakRequested() { return dos_break_flag != 0; }

void PlatformDiscardKeys() {
  while (BiosKeyWaiting()) BiosTakeKey();
}

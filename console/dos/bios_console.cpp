// The console on the PC BIOS under DOS: the screen through INT 10h, keys
// through INT 16h, Ctrl-Break through INT 1Bh, DOS breaks through INT 23h,
// critical errors through INT 24h. Also the programs' entry point.
#include "../../dos/dos_calls.h"
#include "../console.h"
#include "../platform_console.h"

// The three interrupt handlers, entered with only CS known. In a .COM
// program CS is also the data segment.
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
void DosMain();
}

namespace {

constexpr uint8_t kCtrlBreakVector = 0x1B;
constexpr uint8_t kDosBreakVector = 0x23;
constexpr uint8_t kCriticalErrorVector = 0x24;

struct Taken {
  uint8_t number;
  FarPointer saved;
};
Taken taken[3];
int taken_count = 0;

uint8_t page = 0;
uint8_t attribute = 0x07;
bool enhanced_keyboard = false;

void Take(uint8_t number, void (*handler)()) {
  taken[taken_count].number = number;
  taken[taken_count].saved = DosGetVector(number);
  ++taken_count;
  DosSetVector(number, Here(handler));
}

void GiveBackVectors() {
  while (taken_count > 0) {
    --taken_count;
    DosSetVector(taken[taken_count].number, taken[taken_count].saved);
  }
}

// INT 10h AH=0Fh: mode in AL, active page in BH.
void BiosVideoState(uint8_t& mode, uint8_t& active_page) {
  uint16_t ax = 0x0F00, bx = 0;
  asm volatile("int $0x10" : "+a"(ax), "+b"(bx) : : "cc", "memory");
  mode = ax & 0x7F;
  active_page = bx >> 8;
}

// INT 10h AH=00h.
void BiosSetMode(uint8_t mode) {
  uint16_t ax = mode;
  asm volatile("int $0x10" : "+a"(ax) : : "cc", "memory");
}

// INT 10h AH=08h: the attribute of the cell at the cursor.
uint8_t BiosAttributeAtCursor() {
  uint16_t ax = 0x0800;
  const uint16_t bx = static_cast<uint16_t>(page << 8);
  asm volatile("int $0x10" : "+a"(ax) : "b"(bx) : "cc", "memory");
  return ax >> 8;
}

// INT 10h AH=02h: 0-based cursor position.
void BiosSetCursor(int column, int row) {
  uint16_t ax = 0x0200;
  const uint16_t bx = static_cast<uint16_t>(page << 8);
  const uint16_t dx = static_cast<uint16_t>(row << 8 | column);
  asm volatile("int $0x10" : "+a"(ax) : "b"(bx), "d"(dx) : "cc", "memory");
}

// INT 10h AH=03h: 0-based cursor position.
void BiosGetCursor(int& column, int& row) {
  uint16_t ax = 0x0300, cx, dx;
  const uint16_t bx = static_cast<uint16_t>(page << 8);
  asm volatile("int $0x10" : "+a"(ax), "=c"(cx), "=d"(dx) : "b"(bx) : "cc", "memory");
  column = dx & 0xFF;
  row = dx >> 8;
}

// INT 10h AH=06h: scrolls the whole screen up (lines 0 clears it). Some
// BIOSes lose BP, SI and DI in this service.
void BiosScrollUp(uint8_t lines) {
  uint16_t ax = static_cast<uint16_t>(0x0600 | lines);
  const uint16_t bx = static_cast<uint16_t>(attribute << 8);
  const uint16_t cx = 0x0000;
  const uint16_t dx = static_cast<uint16_t>((kScreenRows - 1) << 8 | (kScreenColumns - 1));
  asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
               : "+a"(ax)
               : "b"(bx), "c"(cx), "d"(dx)
               : "si", "di", "cc", "memory");
}

// INT 10h AH=0Ah: a character at the cursor, keeping the cell's colours.
void BiosPutCharacter(uint8_t c) {
  uint16_t ax = static_cast<uint16_t>(0x0A00 | c);
  const uint16_t bx = static_cast<uint16_t>(page << 8);
  const uint16_t cx = 1;
  asm volatile("int $0x10" : "+a"(ax) : "b"(bx), "c"(cx) : "cc", "memory");
}

// INT 10h AH=0Eh with BEL: the BIOS sounds it and leaves the cursor.
void BiosBell() {
  uint16_t ax = 0x0E07;
  const uint16_t bx = static_cast<uint16_t>(page << 8);
  asm volatile("int $0x10" : "+a"(ax) : "b"(bx) : "cc", "memory");
}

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

void StartConsole() {
  uint8_t mode;
  BiosVideoState(mode, page);
  // 80-column text modes are kept; anything else becomes 80x25 colour.
  if (mode != 2 && mode != 3 && mode != 7) {
    BiosSetMode(3);
    BiosVideoState(mode, page);
  }
  const uint8_t here = BiosAttributeAtCursor();
  if (here != 0) attribute = here;
  // The BIOS notes a 101/102-key keyboard in 0040:0096 bit 4.
  enhanced_keyboard = (PeekByte(0x0040, 0x0096) & 0x10) != 0;
  Take(kCtrlBreakVector, DosOnCtrlBreak);
  Take(kDosBreakVector, DosOnDosBreak);
  Take(kCriticalErrorVector, DosOnCriticalError);
}

}  // namespace

void PlatformClearScreen() {
  BiosScrollUp(0);
  BiosSetCursor(0, 0);
}

void PlatformMoveCursor(int column, int row) { BiosSetCursor(column - 1, row - 1); }

void PlatformWriteScreen(const uint8_t* bytes, size_t count) {
  // The BIOS cursor is the one cursor: DOS's console device moves it too.
  int column, row;
  BiosGetCursor(column, row);
  const auto down = [&row] {
    if (row == kScreenRows - 1)
      BiosScrollUp(1);
    else
      ++row;
  };
  for (size_t i = 0; i < count; ++i) {
    const uint8_t c = bytes[i];
    switch (c) {
      case '\r': column = 0; break;
      case '\n': down(); break;
      case 8:
        if (column > 0) --column;
        break;
      case 7: BiosBell(); break;
      default:
        BiosSetCursor(column, row);
        BiosPutCharacter(c);
        if (++column == kScreenColumns) {
          column = 0;
          down();
        }
    }
  }
  BiosSetCursor(column, row);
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

void PlatformExit(uint8_t status) {
  GiveBackVectors();
  DosTerminate(status);
}

void DosEndOnDosBreak() {
  GiveBackVectors();
  DosTerminate(255);
}

void DosMain() {
  StartConsole();
  ProgramMain();
  ExitProgram(0);
}

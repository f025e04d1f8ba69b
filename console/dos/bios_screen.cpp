// The PC text screen through the video BIOS (INT 10h), written by the one
// cursor rule. The BIOS cursor is the one cursor: DOS's console device
// moves it too.
#include "../console.h"
#include "../cursor_rule.h"
#include "../platform_console.h"
#include "dos_console.h"

namespace {

uint8_t page = 0;
uint8_t attribute = 0x07;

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

}  // namespace

void StartScreen() {
  uint8_t mode;
  BiosVideoState(mode, page);
  // 80-column text modes are kept; anything else becomes 80x25 colour.
  if (mode != 2 && mode != 3 && mode != 7) {
    BiosSetMode(3);
    BiosVideoState(mode, page);
  }
  const uint8_t here = BiosAttributeAtCursor();
  if (here != 0) attribute = here;
}

void PlatformClearScreen() {
  BiosScrollUp(0);
  BiosSetCursor(0, 0);
}

void PlatformMoveCursor(int column, int row) { BiosSetCursor(column - 1, row - 1); }

void PlatformWriteScreen(const uint8_t* bytes, size_t count) {
  int column, row;
  BiosGetCursor(column, row);
  ++column;
  ++row;
  for (size_t i = 0; i < count; ++i) {
    const int drawn_column = column, drawn_row = row;
    const CursorStep step = StepCursor(column, row, bytes[i]);
    if (step.effect == ByteEffect::kDraw) {
      BiosSetCursor(drawn_column - 1, drawn_row - 1);
      BiosPutCharacter(bytes[i]);
    } else if (step.effect == ByteEffect::kBell) {
      BiosBell();
    }
    if (step.scrolled) BiosScrollUp(1);
  }
  BiosSetCursor(column - 1, row - 1);
}

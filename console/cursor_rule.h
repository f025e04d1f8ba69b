// The one rule for a byte written to the 80x25 text screen: where the
// cursor goes and what else the byte does. Every screen (the terminal's
// cell model, the DOS BIOS screen) follows it, so it is written once.
#pragma once
#include <cstdint>

enum class ByteEffect : uint8_t {
  kNothing,  // backspace at column 1
  kDraw,     // the byte's glyph goes into the cell the cursor was on
  kCarriageReturn,
  kLineFeed,
  kBackspace,
  kBell,
};

struct CursorStep {
  ByteEffect effect;
  bool wrapped;   // drawn in column 80: the cursor went on to column 1 of the next row
  bool scrolled;  // the cursor moved down from row 25: the screen scrolls up one row
};

// column 1..80 and row 1..25, moved as the byte moves the cursor: after
// column 80 at once to the next row, down from row 25 by scrolling, CR to
// column 1, LF one row down, BS one left but not past column 1, BEL in
// place; every other byte, tab included, is drawn.
CursorStep StepCursor(int& column, int& row, uint8_t byte);

// The one rule for a byte written to the 80x25 text screen: where the
// cursor goes and what else the byte does. Every screen (the terminal's
// cell model, the DOS BIOS screen) follows it, so it is written once.
#pragma once
#include <cstdint>

#include "console.h"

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

// True when moving down scrolls instead.
inline bool MoveCursorDown(int& row) {
  if (row < kScreenRows) {
    ++row;
    return false;
  }
  return true;
}

// column 1..80 and row 1..25, moved as the byte moves the cursor: after
// column 80 at once to the next row, down from row 25 by scrolling, CR to
// column 1, LF one row down, BS one left but not past column 1, BEL in
// place; every other byte, tab included, is drawn. Inline: it runs for
// every byte on the screen.
inline CursorStep StepCursor(int& column, int& row, uint8_t byte) {
  switch (byte) {
    case '\r': column = 1; return {ByteEffect::kCarriageReturn, false, false};
    case '\n': return {ByteEffect::kLineFeed, false, MoveCursorDown(row)};
    case 8:
      if (column == 1) return {ByteEffect::kNothing, false, false};
      --column;
      return {ByteEffect::kBackspace, false, false};
    case 7: return {ByteEffect::kBell, false, false};
    default: break;
  }
  if (column < kScreenColumns) {
    ++column;
    return {ByteEffect::kDraw, false, false};
  }
  column = 1;
  return {ByteEffect::kDraw, true, MoveCursorDown(row)};
}

/*
 * Moves the caller's column and row for one byte but touches no screen: drawing, sounding and
 * scrolling are left to the caller.
 */
#include "cursor_rule.h"

#include "console.h"

namespace {

// True when moving down scrolls instead.
bool MoveDown(int& row) {
  if (row < kScreenRows) {
    ++row;
    return false;
  }
  return true;
}

}  // namespace

CursorStep StepCursor(int& column, int& row, uint8_t byte) {
  switch (byte) {
    case '\r': column = 1; return {ByteEffect::kCarriageReturn, false, false};
    case '\n': return {ByteEffect::kLineFeed, false, MoveDown(row)};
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
  // From column 80, row 25 this gives column 1, row 25, scrolled true; a caller that draws must
  // note the cell beforehand.
  column = 1;
  return {ByteEffect::kDraw, true, MoveDown(row)};
}

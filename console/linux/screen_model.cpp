/*
 * Keeps the cells and the 1-based cursor in step, leaving each cursor move for a byte to
 * StepCursor.
 */
#include "screen_model.h"

namespace {

void ScrollUp(ScreenModel& screen) {
  // Top row first, so each row is copied before it is overwritten.
  for (int r = 1; r < kScreenRows; ++r)
    for (int c = 0; c < kScreenColumns; ++c) screen.cell[r - 1][c] = screen.cell[r][c];
  for (int c = 0; c < kScreenColumns; ++c) screen.cell[kScreenRows - 1][c] = ' ';
}

}  // namespace

void ScreenClear(ScreenModel& screen) {
  for (auto& line : screen.cell)
    for (auto& c : line) c = ' ';
  screen.column = 1;
  screen.row = 1;
}

void ScreenMoveCursor(ScreenModel& screen, int column, int row) {
  screen.column = column;
  screen.row = row;
}

CursorStep ScreenPutByte(ScreenModel& screen, uint8_t byte) {
  // Taken before StepCursor moves the cursor: the glyph belongs at the old position.
  const int column = screen.column, row = screen.row;
  const CursorStep step = StepCursor(screen.column, screen.row, byte);
  if (step.effect == ByteEffect::kDraw) screen.cell[row - 1][column - 1] = byte;
  // After the draw: a byte at column 80, row 25 that scrolls ends up in row 24.
  if (step.scrolled) ScrollUp(screen);
  return step;
}

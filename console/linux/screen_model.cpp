/*
 * Edits the cells and cursor in memory only; sending the change to a terminal is left to the
 * caller.
 */
#include "screen_model.h"

void ScreenScrollUp(ScreenModel& screen) {
  // Top row first, so each row is copied up before the next pass overwrites it.
  for (int r = 1; r < kScreenRows; ++r)
    for (int c = 0; c < kScreenColumns; ++c) screen.cell[r - 1][c] = screen.cell[r][c];
  for (int c = 0; c < kScreenColumns; ++c) screen.cell[kScreenRows - 1][c] = ' ';
}

void ScreenClear(ScreenModel& screen) {
  for (auto& line : screen.cell)
    for (auto& c : line) c = ' ';
  // The cursor counts from 1, so this is cell[0][0].
  screen.column = 1;
  screen.row = 1;
}

void ScreenMoveCursor(ScreenModel& screen, int column, int row) {
  screen.column = column;
  screen.row = row;
}

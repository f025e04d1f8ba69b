#include "screen_model.h"

namespace {

void ScrollUp(ScreenModel& screen) {
  for (int r = 1; r < kScreenRows; ++r)
    for (int c = 0; c < kScreenColumns; ++c) screen.cell[r - 1][c] = screen.cell[r][c];
  for (int c = 0; c < kScreenColumns; ++c) screen.cell[kScreenRows - 1][c] = ' ';
}

void MoveDown(ScreenModel& screen) {
  if (screen.row < kScreenRows)
    ++screen.row;
  else
    ScrollUp(screen);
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

ScreenStep ScreenPutByte(ScreenModel& screen, uint8_t byte) {
  switch (byte) {
    case '\r': screen.column = 1; return ScreenStep::kCarriageReturn;
    case '\n': MoveDown(screen); return ScreenStep::kLineFeed;
    case 8:
      if (screen.column == 1) return ScreenStep::kNothing;
      --screen.column;
      return ScreenStep::kBackspace;
    case 7: return ScreenStep::kBell;
    default: break;
  }
  screen.cell[screen.row - 1][screen.column - 1] = byte;
  if (screen.column < kScreenColumns) {
    ++screen.column;
    return ScreenStep::kDrew;
  }
  screen.column = 1;
  MoveDown(screen);
  return ScreenStep::kDrewAndWrapped;
}

// The 80x25 text screen as the PC keeps it: cells and a cursor, moved by
// the one cursor rule. The terminal is drawn from it, and redrawn from it
// after the program was stopped; the unit tests' console keeps one too.
#pragma once
#include <cstdint>

#include "../console.h"
#include "../cursor_rule.h"

struct ScreenModel {
  uint8_t cell[kScreenRows][kScreenColumns];
  int column;  // 1..80
  int row;     // 1..25
};

void ScreenClear(ScreenModel& screen);
void ScreenMoveCursor(ScreenModel& screen, int column, int row);
// Every row one up, a blank row at the bottom.
void ScreenScrollUp(ScreenModel& screen);
// Writes one byte by the cursor rule; says what it did, so that a
// renderer can mirror it. Inline: it runs for every byte on the screen.
inline CursorStep ScreenPutByte(ScreenModel& screen, uint8_t byte) {
  const int column = screen.column, row = screen.row;
  const CursorStep step = StepCursor(screen.column, screen.row, byte);
  if (step.effect == ByteEffect::kDraw) screen.cell[row - 1][column - 1] = byte;
  if (step.scrolled) ScreenScrollUp(screen);
  return step;
}

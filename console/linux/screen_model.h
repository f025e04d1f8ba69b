// The 80x25 text screen as the PC keeps it: cells and a cursor. Terminal
// backends and test consoles both follow it, so the rules live here once.
#pragma once
#include <cstdint>

#include "../console.h"

struct ScreenModel {
  uint8_t cell[kScreenRows][kScreenColumns];
  int column;  // 1..80
  int row;     // 1..25
};

// What one byte did, so that a renderer can mirror it.
enum class ScreenStep : uint8_t {
  kNothing,         // backspace at column 1
  kDrew,            // drawn, cursor one column right
  kDrewAndWrapped,  // drawn in column 80, cursor to column 1 of the next row
  kCarriageReturn,
  kLineFeed,  // one row down, scrolling from row 25
  kBackspace,
  kBell,
};

void ScreenClear(ScreenModel& screen);
void ScreenMoveCursor(ScreenModel& screen, int column, int row);
ScreenStep ScreenPutByte(ScreenModel& screen, uint8_t byte);

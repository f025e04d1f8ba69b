// The PC screen's rules for text, as both the terminal backend and the
// test console follow them.
#include "console/linux/screen_model.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Placed {
  int column, row;
  std::string text;  // expected at that place
};

// Starts from a clear screen with the cursor at (start_column, start_row),
// writes the bytes, then checks the cursor, some cells and the steps taken.
struct Case {
  const char* name;
  int start_column, start_row;
  std::string bytes;
  int column, row;  // cursor after
  Placed placed;
  ScreenStep last_step;
};

std::string At(const ScreenModel& s, int column, int row, size_t n) {
  return std::string(reinterpret_cast<const char*>(&s.cell[row - 1][column - 1]), n);
}

TEST(ScreenModel, Rules) {
  const Case cases[] = {
      {"drawn left to right", 1, 1, "abc", 4, 1, {1, 1, "abc "}, ScreenStep::kDrew},
      {"column 80 wraps at once", 79, 3, "xy", 1, 4, {79, 3, "xy"}, ScreenStep::kDrewAndWrapped},
      {"the next character goes to the next row",
       80,
       3,
       "yz",
       2,
       4,
       {1, 4, "z"},
       ScreenStep::kDrew},
      {"a wrap from row 25 scrolls",
       80,
       25,
       "!",
       1,
       25,
       {80, 24, "!"},
       ScreenStep::kDrewAndWrapped},
      {"carriage return", 10, 5, "ab\r", 1, 5, {10, 5, "ab"}, ScreenStep::kCarriageReturn},
      {"line feed keeps the column", 10, 5, "\n", 10, 6, {1, 5, " "}, ScreenStep::kLineFeed},
      {"line feed at row 25 scrolls", 10, 25, "q\n", 11, 25, {10, 24, "q"}, ScreenStep::kLineFeed},
      {"backspace erases nothing", 5, 2, "ab\b", 6, 2, {5, 2, "ab"}, ScreenStep::kBackspace},
      {"backspace stops at column 1", 1, 2, "\b", 1, 2, {1, 2, " "}, ScreenStep::kNothing},
      {"backspace does not go back over a wrap",
       80,
       2,
       "w\b",
       1,
       3,
       {80, 2, "w"},
       ScreenStep::kNothing},
      {"bell draws nothing", 3, 3, "\a", 3, 3, {3, 3, " "}, ScreenStep::kBell},
      {"tab is drawn", 3, 3, "\t", 4, 3, {3, 3, "\t"}, ScreenStep::kDrew},
      {"other control bytes are drawn",
       1,
       1,
       std::string("\0\x1b\x7f\xff", 4),
       5,
       1,
       {1, 1, std::string("\0\x1b\x7f\xff", 4)},
       ScreenStep::kDrew},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenModel s;
    ScreenClear(s);
    ScreenMoveCursor(s, c.start_column, c.start_row);
    ScreenStep step = ScreenStep::kNothing;
    for (char b : c.bytes) step = ScreenPutByte(s, static_cast<uint8_t>(b));
    EXPECT_EQ(s.column, c.column);
    EXPECT_EQ(s.row, c.row);
    EXPECT_EQ(At(s, c.placed.column, c.placed.row, c.placed.text.size()), c.placed.text);
    EXPECT_EQ(step, c.last_step);
  }
}

TEST(ScreenModel, ScrollMovesEveryRowUp) {
  ScreenModel s;
  ScreenClear(s);
  for (int r = 1; r <= kScreenRows; ++r) s.cell[r - 1][0] = static_cast<uint8_t>('A' + r - 1);
  ScreenMoveCursor(s, 1, 25);
  ScreenPutByte(s, '\n');
  for (int r = 1; r < kScreenRows; ++r) EXPECT_EQ(s.cell[r - 1][0], 'A' + r) << "row " << r;
  EXPECT_EQ(At(s, 1, 25, 80), std::string(80, ' '));
  ScreenClear(s);
  EXPECT_EQ(At(s, 1, 1, 80), std::string(80, ' '));
  EXPECT_EQ(s.column, 1);
  EXPECT_EQ(s.row, 1);
}

}  // namespace

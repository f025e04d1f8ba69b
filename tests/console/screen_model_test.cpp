// The PC screen's rule for text (one rule for the terminal's cell model and
// the DOS BIOS screen), through the cell model that shows what it drew.
#include "console/linux/screen_model.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The place counts from 1, as the cursor does. The length of text sets how many cells are
// compared, so a trailing '.' proves that the cell after the drawn ones was left alone.
struct Placed {
  int column, row;
  std::string text;  // expected at that place
};

// Starts from a screen full of '.' with the cursor at (start_column,
// start_row), writes the bytes, then checks the cursor, some cells and
// what the last byte did.
struct Case {
  const char* name;
  int start_column, start_row;
  std::string bytes;
  int column, row;  // cursor after
  Placed placed;
  ByteEffect effect;
  bool wrapped, scrolled;
};

// Reads n bytes straight from the row's cells, with column and row from 1. The run has to fit in
// the row: from column 80 only n = 1 does.
std::string At(const ScreenModel& s, int column, int row, size_t n) {
  return std::string(reinterpret_cast<const char*>(&s.cell[row - 1][column - 1]), n);
}

constexpr ByteEffect kDraw = ByteEffect::kDraw;

TEST(CursorRule, Table) {
  // The length is given because the first byte is NUL: without it the string would end there and
  // be empty.
  const std::string kCtl("\0\x1b\x7f\xff", 4);
  // Where a byte scrolls the screen, the expected place is the one after the scroll. '!' drawn at
  // column 80 of row 25 wraps, the screen moves up, and the character is looked for in row 24.
  const Case cases[] = {
      {"drawn left to right", 1, 1, "abc", 4, 1, {1, 1, "abc."}, kDraw, false, false},
      {"column 80 wraps at once", 79, 3, "xy", 1, 4, {79, 3, "xy"}, kDraw, true, false},
      {"the next character goes to the next row",
       80,
       3,
       "yz",
       2,
       4,
       {1, 4, "z."},
       kDraw,
       false,
       false},
      {"a wrap from row 25 scrolls", 80, 25, "!", 1, 25, {80, 24, "!"}, kDraw, true, true},
      {"carriage return",
       10,
       5,
       "ab\r",
       1,
       5,
       {10, 5, "ab."},
       ByteEffect::kCarriageReturn,
       false,
       false},
      {"line feed keeps the column, draws nothing",
       10,
       5,
       "\n",
       10,
       6,
       {9, 5, "..."},
       ByteEffect::kLineFeed,
       false,
       false},
      {"line feed at row 25 scrolls",
       10,
       25,
       "q\n",
       11,
       25,
       {10, 24, "q."},
       ByteEffect::kLineFeed,
       false,
       true},
      {"a line feed above row 25 does not scroll",
       1,
       24,
       "q\n",
       2,
       25,
       {1, 24, "q."},
       ByteEffect::kLineFeed,
       false,
       false},
      {"backspace erases nothing",
       5,
       2,
       "ab\b",
       6,
       2,
       {5, 2, "ab."},
       ByteEffect::kBackspace,
       false,
       false},
      {"backspace then a character overwrites",
       5,
       2,
       "ab\bc",
       7,
       2,
       {5, 2, "ac."},
       kDraw,
       false,
       false},
      {"backspace stops at column 1",
       1,
       2,
       "\b",
       1,
       2,
       {1, 2, "."},
       ByteEffect::kNothing,
       false,
       false},
      {"backspace does not go back over a wrap",
       80,
       2,
       "w\b",
       1,
       3,
       {80, 2, "w"},
       ByteEffect::kNothing,
       false,
       false},
      {"bell draws nothing and stays",
       3,
       3,
       "\a",
       3,
       3,
       {3, 3, "."},
       ByteEffect::kBell,
       false,
       false},
      {"tab is drawn", 3, 3, "\t", 4, 3, {3, 3, "\t."}, kDraw, false, false},
      {"other control bytes are drawn", 1, 1, kCtl, 5, 1, {1, 1, kCtl + "."}, kDraw, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenModel s;
    ScreenClear(s);
    // Dots go directly into the cells, so the cursor stays put, and a cell nobody touched differs
    // from one that a clear or a scroll blanked.
    for (auto& line : s.cell)
      for (auto& cell : line) cell = '.';
    ScreenMoveCursor(s, c.start_column, c.start_row);
    // Each byte overwrites step, so only the last one is judged: in "yz" from column 80 the y
    // wraps, but the z leaves wrapped false.
    CursorStep step{};
    for (char b : c.bytes) step = ScreenPutByte(s, static_cast<uint8_t>(b));
    EXPECT_EQ(s.column, c.column);
    EXPECT_EQ(s.row, c.row);
    EXPECT_EQ(At(s, c.placed.column, c.placed.row, c.placed.text.size()), c.placed.text);
    EXPECT_EQ(step.effect, c.effect);
    EXPECT_EQ(step.wrapped, c.wrapped);
    EXPECT_EQ(step.scrolled, c.scrolled);
  }
}

// Rows 1 to 25 are marked 'A' to 'Y' in column 1. After one line feed at row 25, row r must hold
// the letter of row r + 1: 'B' in row 1, 'Y' in row 24.
TEST(ScreenModel, ScrollMovesEveryRowUp) {
  ScreenModel s;
  ScreenClear(s);
  for (int r = 1; r <= kScreenRows; ++r) s.cell[r - 1][0] = static_cast<uint8_t>('A' + r - 1);
  ScreenMoveCursor(s, 1, 25);
  ScreenPutByte(s, '\n');
  // Stops short of the last row, which has no row below to take from and is checked for blanks
  // next.
  for (int r = 1; r < kScreenRows; ++r) EXPECT_EQ(s.cell[r - 1][0], 'A' + r) << "row " << r;
  EXPECT_EQ(At(s, 1, 25, 80), std::string(80, ' '));
  // Row 1 now holds a 'B' and the cursor is on row 25, so this clear has both to blank and to
  // bring home.
  ScreenClear(s);
  EXPECT_EQ(At(s, 1, 1, 80), std::string(80, ' '));
  EXPECT_EQ(s.column, 1);
  EXPECT_EQ(s.row, 1);
}

}  // namespace

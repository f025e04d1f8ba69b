// KeyProbe on the scripted console: the whole run row by row, the key
// codes, the cursor runs, the typematic calls and the break key.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "machine_check/keyprobe.h"
#include "tests/fakes/fake_console.h"
#include "tests/keyprobe/fake_firmware.h"

namespace {

using Screen = std::vector<std::string>;
using Cursor = std::pair<int, int>;  // column, row

// At 40 characters this leaves the cursor at column 41 of row 14, the position the tests expect
// while the program waits for the first key.
const char kPressAnyKey[] = "Press any key to begin the speedup test.";
// Both run prompts are 79 characters long. Each fits on the 80-column row 14 without wrapping, and
// the second covers the whole of the first, so no leftover letters show in the row comparisons.
// Changing the length of either one breaks both properties.
const char kFirstPrompt[] =
    "Hold down the right cursor. This is normal speed. Press [Enter] for fast speed.";
const char kSecondPrompt[] =
    "Hold down the right cursor again. This should be fast. Press [Enter] when done.";

// A key word holds the character in its low byte and the scan code in its high byte, so 0x1C0D is
// scan code 1Ch with character 13.
const uint16_t kEnter = 0x1C0D;
const uint16_t kRight = ExtendedKey(77);
const uint16_t kLeft = ExtendedKey(75);

// Rows are numbered from 1 on the console but from 0 in the vector, so row 14 of the screen is
// element 13 here.
Screen CurrentScreen() {
  Screen s;
  for (int r = 1; r <= kScreenRows; ++r) s.push_back(ScreenRow(r));
  return s;
}

// Column comes first, then row, both counted from 1; swapping them would still compile, as both
// are plain ints.
Cursor CurrentCursor() { return {fake_console.screen.column, fake_console.screen.row}; }

// Gives rows 1 to 13 of the screen: the bytes line is row 10, the identification row 11, the
// verdict row 12 and an empty row 13. Whatever a test appends therefore begins on row 14, where
// the prompts are expected. Adding or dropping a row here shifts the expected row of each prompt.
Screen ReportRows(const std::string& bytes_line, const std::string& description,
                  const std::string& verdict) {
  return {"",
          "KeyProbe V1.0       Copyright (C) 1992 Quillfeather Software. Freely copyable.",
          "",
          "This program determines if a typematic rate accelerator, such as NIMBO is",
          "capable of employing, will work on this computer.  Unfortunately, computer",
          "model determination is not entirely precise, and not all models accelerate",
          "properly.  Hence, this test.  If this test fails and freezes your keyboard,",
          "just reboot the machine.  No permanent harm will be done.",
          "",
          bytes_line,
          "The ID matches the " + description,
          verdict,
          ""};
}

// Fills up to the full screen height with empty rows, so that a comparison also fails on stray
// text below the expected rows. A list longer than the screen would be cut silently.
Screen Padded(Screen rows) {
  rows.resize(kScreenRows);
  return rows;
}

// Both fakes are global, so each run starts by resetting them; otherwise calls, key counts or
// output of an earlier case would leak in. The reset comes before the model bytes and the keys are
// set, and tests install their hooks after this call.
void StartMachine(uint8_t model, uint8_t submodel, std::vector<uint16_t> keys) {
  ResetFakeConsole();
  fake_firmware = FakeFirmware();
  fake_firmware.model = model;
  fake_firmware.submodel = submodel;
  fake_console.keys = std::move(keys);
}

// The parentheses choose the constructor that takes a count and a value; braces would mean a list
// of two elements.
std::vector<uint16_t> Repeat(uint16_t key, int n) { return std::vector<uint16_t>(n, key); }

std::vector<uint16_t> Join(std::initializer_list<std::vector<uint16_t>> parts) {
  std::vector<uint16_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The seven keys by index: 0 starts the test, 1 to 3 are Right in the first run, 4 is the Enter
// that ends it, 5 is Right in the second run and 6 the Enter that ends that. The screen, cursor
// and firmware calls are recorded just before each key is delivered, so entry i shows the effect
// of keys 0 to i-1.
TEST(KeyProbeRun, WholeRunRowByRow) {
  StartMachine(0xFC, 0x01, {Key('x'), kRight, kRight, kRight, kEnter, kRight, kEnter});
  struct Moment {
    Screen screen;
    Cursor cursor;
    std::vector<TypematicCall> calls;
  };
  std::vector<Moment> at_key;
  // The call list is copied at each key because the fake's own list keeps growing; a reference
  // would show the final state everywhere.
  fake_console.before_key = [&](size_t) {
    at_key.push_back({CurrentScreen(), CurrentCursor(), fake_firmware.calls});
  };
  // RunToExit gives the exit code when the program ends itself and -1 when the function merely
  // returns, so 0 proves a normal program end.
  EXPECT_EQ(RunToExit(&ProgramMain), 0);

  const Screen report =
      ReportRows("Your system shows a Model byte of FC hex, and a Submodel byte of 01 hex.",
                 "11-15-85 era IBM PC/AT.",
                 "The typematic rate accelerator is expected to work on this system.");
  // Appends rows from row 14 on to the fixed report and requires the rest of the screen to be
  // blank.
  auto with = [&](std::initializer_list<std::string> more) {
    Screen s = report;
    s.insert(s.end(), more);
    return Padded(s);
  };
  // This has to stop the test on failure, since the lines below index up to element 6.
  ASSERT_EQ(at_key.size(), 7u);
  EXPECT_EQ(at_key[0].screen, with({kPressAnyKey}));
  EXPECT_EQ(at_key[0].cursor, Cursor(41, 14));
  EXPECT_EQ(at_key[1].screen, with({kFirstPrompt}));
  // Before the first Right the cursor is at column 1, and each Right moves it one column, so the
  // Enter at index 4 finds it at column 4. No firmware call may have been made by then, as the
  // first run is at normal speed.
  const Cursor first_run[] = {{1, 14}, {2, 14}, {3, 14}, {4, 14}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(at_key[1 + i].cursor, first_run[i]) << "key " << 1 + i;
    EXPECT_TRUE(at_key[1 + i].calls.empty()) << "key " << 1 + i;
  }
  EXPECT_EQ(at_key[5].screen, with({kSecondPrompt}));
  // The second run starts again at column 1 rather than where the first one stopped; the single
  // Right then brings it to column 2.
  EXPECT_EQ(at_key[5].cursor, Cursor(1, 14));
  EXPECT_EQ(at_key[6].cursor, Cursor(2, 14));
  // The last number is how many keys had been read at the call: 5, so the fast setting comes after
  // the first Enter and before the second run reads anything.
  const std::vector<TypematicCall> fast_only = {{1, 0x00, 5}};
  EXPECT_EQ(at_key[5].calls, fast_only);
  EXPECT_EQ(at_key[6].calls, fast_only);

  EXPECT_EQ(
      CurrentScreen(),
      with({kSecondPrompt, "",
            "If this test was a success, you can safely use the typematic rate accelerator.", "",
            "If the test failed, and this is an early AT or AT compatible, a BIOS upgrade",
            "may resolve the problem.", ""}));
  EXPECT_EQ(CurrentCursor(), Cursor(1, 21));  // the last line written is the empty row 20
  // The second call comes after all 7 keys, once the Enter of the second run has been read.
  const std::vector<TypematicCall> both = {{1, 0x00, 5}, {1, 0x0B, 7}};
  EXPECT_EQ(fake_firmware.calls, both);
  EXPECT_EQ(fake_firmware.reads, 1);
  EXPECT_EQ(fake_console.bells, 0);
}

// Every model branch and submodel split, through the whole report.
TEST(KeyProbeRun, IdentificationTable) {
  // The three verdict texts are named strings because each table row below keeps only a reference
  // to one of them; they must outlive the table.
  const std::string kExpected =
      "The typematic rate accelerator is expected to work on this system.";
  const std::string kMay =
      "The accelerator may work if this is a late model IBM PC/AT or PS/2 compatible.";
  const std::string kNot = "The typematic rate accelerator is NOT expected to work on this system.";
  struct Case {
    uint8_t model, submodel;
    // Written out by hand rather than computed, so the expected text does not depend on the hex
    // conversion under test. Characters 0-1 and 3-4 are cut out later for the bytes line.
    const char* bytes;  // as printed
    std::string description;
    const std::string& verdict;
  };
  // Rows sit on both sides of each split. Under FC, 03 falls between the listed 02 and 04, and 06
  // follows the listed 05; both get the "original" row. F7 lies just below the lowest known model.
  // Bytes such as 0B and A0 also check the leading zero and the letter digits on screen.
  const Case cases[] = {
      {0xF8, 0x00, "F8/00", "IBM PS/2 Model 70.", kExpected},
      {0xF8, 0x01, "F8/01", "IBM PS/2 Model 80.", kExpected},
      {0xF8, 0x02, "F8/02", "IBM PS/2 Models 70 & 80, except the submodel bit.", kMay},
      {0xF8, 0xFF, "F8/FF", "IBM PS/2 Models 70 & 80, except the submodel bit.", kMay},
      {0xF9, 0x00, "F9/00", "IBM PC Convertible", kNot},
      {0xF9, 0x01, "F9/01", "IBM PC Convertible", kNot},
      {0xFA, 0x00, "FA/00", "IBM PS/2 Model 30.", kExpected},
      {0xFA, 0x01, "FA/01", "IBM PS/2 Model 30, except the submodel bit.", kMay},
      {0xFA, 0xFF, "FA/FF", "IBM PS/2 Model 30, except the submodel bit.", kMay},
      {0xFB, 0x00, "FB/00", "later model IBM PC/XT.", kNot},
      {0xFB, 0x01, "FB/01", "later model IBM PC/XT.", kNot},
      {0xFC, 0x00, "FC/00", "06-10-85 era IBM PC/AT.", kNot},
      {0xFC, 0x01, "FC/01", "11-15-85 era IBM PC/AT.", kExpected},
      {0xFC, 0x02, "FC/02", "IBM PC/XT-286.", kNot},
      {0xFC, 0x03, "FC/03", "IBM PC/AT original, except perhaps the submodel byte.", kMay},
      {0xFC, 0x04, "FC/04", "IBM PS/2 Model 50.", kExpected},
      {0xFC, 0x05, "FC/05", "IBM PS/2 Model 60.", kExpected},
      {0xFC, 0x06, "FC/06", "IBM PC/AT original, except perhaps the submodel byte.", kMay},
      {0xFC, 0x0B, "FC/0B", "IBM PC/AT original, except perhaps the submodel byte.", kMay},
      {0xFC, 0xFF, "FC/FF", "IBM PC/AT original, except perhaps the submodel byte.", kMay},
      {0xFD, 0x00, "FD/00", "IBM PCjr.", kNot},
      {0xFD, 0x01, "FD/01", "IBM PCjr.", kNot},
      {0xFE, 0x00, "FE/00", "early model IBM PC/XT or IBM Portable PC.", kNot},
      {0xFE, 0x0B, "FE/0B", "early model IBM PC/XT or IBM Portable PC.", kNot},
      {0xFF, 0x00, "FF/00", "early IBM PC \"Classic\".", kNot},
      {0xFF, 0xFF, "FF/FF", "early IBM PC \"Classic\".", kNot},
      {0xF7, 0x00, "F7/00", "(no official IBM ID match).", kNot},
      {0xF7, 0x01, "F7/01", "(no official IBM ID match).", kNot},
      {0x00, 0x00, "00/00", "(no official IBM ID match).", kNot},
      {0x00, 0x01, "00/01", "(no official IBM ID match).", kNot},
      {0x80, 0x04, "80/04", "(no official IBM ID match).", kNot},
      {0x0B, 0xA0, "0B/A0", "(no official IBM ID match).", kNot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // One key to start and one Enter for each run is the shortest input that gets the program to
    // its end.
    StartMachine(c.model, c.submodel, {Key('x'), kEnter, kEnter});
    Screen at_wait;
    fake_console.before_key = [&](size_t i) {
      // Only the screen at the first key counts here, since the run prompts later replace row 14.
      if (i == 0) at_wait = CurrentScreen();
    };
    EXPECT_EQ(RunToExit(&ProgramMain), 0);
    const std::string m(c.bytes, 2), s(c.bytes + 3, 2);
    Screen expected = ReportRows(
        "Your system shows a Model byte of " + m + " hex, and a Submodel byte of " + s + " hex.",
        c.description, c.verdict);
    expected.push_back(kPressAnyKey);
    EXPECT_EQ(at_wait, Padded(expected));
    // The speed test runs whatever the verdict.
    EXPECT_EQ(fake_firmware.calls.size(), 2u);
  }
}

// The key before the first run: any key, an extended one consumed whole.
TEST(KeyProbeRun, AnyKeyStartsTheTest) {
  // The last two rows catch a second half left unread: a stray 13 would end the first run at once
  // with the cursor at column 1, and a stray 4 would move it one column too far, to 3. The Enter
  // row checks that the starting Enter does not end the first run as well.
  const struct {
    const char* name;
    uint16_t key;
  } cases[] = {
      {"letter", Key('x')},
      {"Enter", kEnter},
      {"Esc", Key(27)},
      {"F1", ExtendedKey(59)},
      {"Right", kRight},
      {"Alt-Enter", ExtendedKey(28)},
      {"extended key whose scan code is Enter's character", ExtendedKey(13)},
      {"extended key whose scan code is Ctrl-D's character", ExtendedKey(4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartMachine(0xFC, 0x01, {c.key, kRight, kEnter, kEnter});
    Cursor at_first_enter;
    fake_console.before_key = [&](size_t i) {
      // Index 2 is the Enter ending the first run, after exactly one Right, so column 2 is the
      // only correct place.
      if (i == 2) at_first_enter = CurrentCursor();
    };
    EXPECT_EQ(RunToExit(&ProgramMain), 0);
    EXPECT_EQ(at_first_enter, Cursor(2, 14));
    const std::vector<TypematicCall> calls = {{1, 0x00, 3}, {1, 0x0B, 4}};
    EXPECT_EQ(fake_firmware.calls, calls);
  }
}

// Neither run needs a cursor movement: the two calls come after keys 2 and 3, and the closing text
// ends at the same place as in a longer run. The model here is one whose verdict is "NOT
// expected".
TEST(KeyProbeRun, EnterAtOnceInBothRuns) {
  StartMachine(0xF9, 0x00, {Key(' '), kEnter, kEnter});
  EXPECT_EQ(RunToExit(&ProgramMain), 0);
  const std::vector<TypematicCall> calls = {{1, 0x00, 2}, {1, 0x0B, 3}};
  EXPECT_EQ(fake_firmware.calls, calls);
  EXPECT_EQ(CurrentCursor(), Cursor(1, 21));
}

// A nonzero character is its own code, whatever the scan code. Without a character, scan codes 59
// to 132 give 100 plus the scan code, so F1 is 159 and Right is 177, and others give 0. The rows
// at 58, 59, 132 and 133 pin both ends of that range. Character B1h also gives 177, so only the
// character output tells it from Right.
TEST(ReadKeyCode, CodesAndCharacters) {
  const struct {
    uint16_t word;
    int16_t code;
    uint8_t character;
  } cases[] = {
      {Key('a'), 97, 'a'},
      {kEnter, 13, 13},
      {0xE00D, 13, 13},  // keypad Enter
      {0x2004, 4, 4},    // Ctrl-D
      {0x1F13, 19, 19},  // Ctrl-S
      {0x2E03, 3, 3},    // Ctrl-C is an ordinary key
      {0x00B1, 177, 0xB1},
      {0x00FF, 255, 0xFF},
      {ExtendedKey(0), 0, 0},
      {ExtendedKey(3), 0, 0},   // Ctrl-@
      {ExtendedKey(30), 0, 0},  // Alt-A
      {ExtendedKey(58), 0, 0},
      {ExtendedKey(59), 159, 0},  // F1
      {ExtendedKey(72), 172, 0},  // Up
      {ExtendedKey(75), 175, 0},
      {ExtendedKey(77), 177, 0},
      {ExtendedKey(132), 232, 0},  // Ctrl-PgUp
      {ExtendedKey(133), 0, 0},    // F11
      {ExtendedKey(255), 0, 0},
  };
  for (const auto& c : cases) {
    char word[16];  // not std::hex, a function bound by reference (see RunToExit)
    snprintf(word, sizeof word, "key word %04X", c.word);
    SCOPED_TRACE(word);
    ResetFakeConsole();
    // The 'z' behind the tested key shows whether anything of that key was left over: the second
    // read must give 'z' and the key count must be 2.
    fake_console.keys = {c.word, Key('z')};
    // Neither starting value is expected by any row, so an output that was never set is noticed.
    int16_t code = -1;
    uint8_t character = 0x55;
    ReadKeyCode(code, character);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(character, c.character);
    ReadKeyCode(code, character);  // the extended key was taken whole
    EXPECT_EQ(code, 'z');
    EXPECT_EQ(fake_console.keys_read, 2u);
  }
}

// The cursor moves between the starting column and that column plus the maximum offset: 1 + 79 =
// 80, or 5 + 3 = 8. Presses beyond an edge are dropped, not saved up: after 100 Rights, two Lefts
// lead from 80 to 78. B1h and AFh are 177 and 175, the codes of Right and Left, so three of the
// one and one of the other end at column 3.
TEST(CursorRun, Edges) {
  const struct {
    const char* name;
    int column;
    int16_t max_offset;
    const char* prompt;
    std::vector<uint16_t> keys;  // Enter is added
    int lowest, highest, last;   // cursor columns seen while waiting for keys
  } cases[] = {
      {"stops at column 80", 1, 79, kFirstPrompt, Repeat(kRight, 85), 1, 80, 80},
      {"Left at column 1 does nothing", 1, 79, kFirstPrompt, Join({Repeat(kLeft, 3), {kRight}}), 1,
       2, 2},
      {"back from the edge", 1, 79, kFirstPrompt, Join({Repeat(kRight, 100), Repeat(kLeft, 2)}), 1,
       80, 78},
      {"Ctrl-D and Ctrl-S", 1, 79, kFirstPrompt, Join({Repeat(0x2004, 5), Repeat(0x1F13, 2)}), 1, 6,
       4},
      {"Ctrl-S at column 1", 1, 79, kFirstPrompt, {0x1F13, 0x1F13}, 1, 1, 1},
      {"other keys change nothing",
       1,
       79,
       kFirstPrompt,
       {kRight, kRight, ExtendedKey(72), ExtendedKey(59), ExtendedKey(30), ExtendedKey(0x13),
        Key('x'), 0x2E03, Key(27), 0x0F09, ExtendedKey(80), ExtendedKey(71)},
       1,
       3,
       3},
      {"the characters B1h and AFh share the arrows' codes",
       1,
       79,
       kFirstPrompt,
       {0xB1, 0xB1, 0xB1, 0xAF},
       1,
       4,
       3},
      {"another column and maximum offset", 5, 3, "Hold it",
       Join({Repeat(kRight, 10), Repeat(kLeft, 10)}), 5, 8, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFakeConsole();
    fake_console.keys = c.keys;
    fake_console.keys.push_back(kEnter);
    std::vector<int> columns;
    fake_console.before_key = [&](size_t) {
      EXPECT_EQ(fake_console.screen.row, 14);
      columns.push_back(fake_console.screen.column);
    };
    // CursorRun returns to its caller instead of ending the program, hence the -1.
    EXPECT_EQ(RunToExit([&] { CursorRun(MakeText(c.prompt), c.column, 14, c.max_offset); }), -1)
        << "returns after Enter";
    // One column was recorded per key, the final Enter included, so the last entry is the position
    // after all the movements.
    ASSERT_EQ(columns.size(), fake_console.keys.size());
    EXPECT_EQ(columns.front(), c.column);
    EXPECT_EQ(*std::min_element(columns.begin(), columns.end()), c.lowest);
    EXPECT_EQ(*std::max_element(columns.begin(), columns.end()), c.highest);
    EXPECT_EQ(columns.back(), c.last);
    EXPECT_EQ(fake_console.keys_read, fake_console.keys.size());
    EXPECT_EQ(ScreenRow(14), std::string(c.column - 1, ' ') + c.prompt)
        << "the prompt is never changed";
  }
}

// A recorded Ctrl-Break is acted on at the next keystroke read, WriteText,
// WriteLineEnd or program end, never at ClearScreen or MoveCursor.
TEST(KeyProbeRun, BreakAtEachKindOfConsoleCall) {
  // By index, 3 is the last Right of the first run, 4 its Enter and 7 the Enter of the second run.
  // The cases waiting at 3 and 7 both find the cursor at column 3, after two Rights.
  const std::vector<uint16_t> keys = {Key('x'), kRight, kRight, kRight,
                                      kEnter,   kRight, kRight, kEnter};
  // Builds a hook that requests a break once the output ends with the given text. The inner lambda
  // copies the text because the parameter is gone by the time the hook runs. The expected columns
  // follow from the text: 34 characters up to "Model byte of " put "^C" at column 35, and the full
  // line of 72 puts it at 73.
  auto after_written = [](const std::string& tail) {
    return [tail] {
      const std::string& w = fake_console.written;
      if (w.size() >= tail.size() && w.compare(w.size() - tail.size(), tail.size(), tail) == 0)
        fake_console.break_requested = true;
    };
  };
  const struct {
    const char* name;
    bool at_start;
    std::function<void(size_t)> before_key;
    std::function<void()> after_output;
    Cursor shown_at;  // where "^C" is drawn
    std::vector<TypematicCall> calls;
  } cases[] = {
      {"pending at start: ClearScreen runs, the first line end acts",
       true,
       nullptr,
       nullptr,
       {1, 1},
       {}},
      {"WriteText", false, nullptr, after_written("Model byte of "), {35, 10}, {}},
      {"WriteLineEnd", false, nullptr, after_written(" hex."), {73, 10}, {}},
      {"MoveCursor in the first run",
       false,
       nullptr,
       [] {
         // Column 4 with four keys read is the state right after the third Right. The move itself
         // does not act on the break; the next key read does, so "^C" appears where the cursor was
         // moved to.
         if (fake_console.screen.column == 4 && fake_console.screen.row == 14 &&
             fake_console.keys_read == 4)
           fake_console.break_requested = true;
       },
       {4, 14},
       {}},
      {"waiting at Press any key",
       false,
       [](size_t i) { fake_console.break_requested = i == 0; },
       nullptr,
       {41, 14},
       {}},
      {"waiting in the first run",
       false,
       [](size_t i) { fake_console.break_requested = i == 3; },
       nullptr,
       {3, 14},
       {}},
      {"waiting in the second run: the fast rate stays",
       false,
       [](size_t i) { fake_console.break_requested = i == 7; },
       nullptr,
       {3, 14},
       {{1, 0x00, 5}}},
      {"program end",
       false,
       nullptr,
       after_written("may resolve the problem.\r\n\r\n"),
       {1, 21},
       {{1, 0x00, 5}, {1, 0x0B, 8}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartMachine(0xFC, 0x01, keys);
    // A screen full of letters makes a skipped ClearScreen visible in the case that starts with a
    // break pending.
    for (auto& row : fake_console.screen.cell)
      for (auto& cell : row) cell = 'Z';
    fake_console.break_requested = c.at_start;
    fake_console.before_key = c.before_key;
    const auto watch = c.after_output;
    std::string written_at_break;
    fake_console.after_output = [&] {
      // Watching stops once a break is requested. The "^C" is output as well, and recording it
      // would make the comparison below add it twice.
      if (!fake_console.break_requested && watch) {
        watch();
        if (fake_console.break_requested) written_at_break = fake_console.written;
      }
    };
    if (c.at_start) written_at_break = "";
    if (c.before_key) {
      // Wraps the case's own hook, replacing the one set above, to note what had been written when
      // the break came in at a key wait.
      fake_console.before_key = [&](size_t i) {
        c.before_key(i);
        if (fake_console.break_requested) written_at_break = fake_console.written;
      };
    }
    // A break ends the program with exit code 255, unlike the 0 of a normal end.
    EXPECT_EQ(RunToExit(&ProgramMain), 255);
    // Nothing of the program's own runs after the break: "^C" and a line end are the last.
    EXPECT_EQ(fake_console.written, written_at_break + "^C\r\n");
    const auto [column, row] = c.shown_at;
    EXPECT_EQ(ScreenRow(row).substr(column - 1, 2), "^C");
    EXPECT_EQ(CurrentCursor(), Cursor(1, row + 1));
    // A break in the second run leaves just the fast call; the second call is not made on the way
    // out.
    EXPECT_EQ(fake_firmware.calls, c.calls);
    if (c.at_start) {
      EXPECT_EQ(CurrentScreen(), Padded({"^C"})) << "ClearScreen ran before the break";
      // The break came before the model bytes were read at all.
      EXPECT_EQ(fake_firmware.reads, 0);
    }
  }
}

}  // namespace

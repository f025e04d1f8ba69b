// The console services over the scripted console: line editing, cursor
// moves off the screen, extended keys and the break key.
#include "console/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/fake_console.h"

namespace {

// A key is a 16-bit word, the scan code in the high byte and the character in the low one.
// kBackspace and kCtrlH share character 08h and differ only in scan code.
constexpr uint16_t kEnter = 0x1C0D;
constexpr uint16_t kBackspace = 0x0E08;
constexpr uint16_t kCtrlH = 0x2308;
constexpr uint16_t kCtrlS = 0x1F13;
constexpr uint16_t kCtrlA = 0x1E01;
constexpr uint16_t kCtrlD = 0x2004;
constexpr uint16_t kCtrlF = 0x2106;
constexpr uint16_t kEsc = 0x011B;

// Keys with scan code 0. The cast keeps a negative char from sign-extending into the high byte.
std::vector<uint16_t> Typed(const std::string& s) {
  std::vector<uint16_t> keys;
  for (char c : s) keys.push_back(static_cast<uint8_t>(c));
  return keys;
}

// Joins the parts and adds the Enter that ends the line, so Script({}) is Enter alone.
std::vector<uint16_t> Script(std::initializer_list<std::vector<uint16_t>> parts) {
  std::vector<uint16_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  all.push_back(kEnter);
  return all;
}

std::string Str(const Text& t) { return std::string(t.ch, t.length); }

// Each script of keys: the answer, exactly the bytes echoed after the
// prompt "? ", and row 1 as it then reads.
TEST(ReadLineEcho, EditingKeys) {
  const std::string x130(130, 'x'), x126(126, 'x'), x125(125, 'x');
  const std::string kErase = "\b \b";
  // The recall cases rest on erased characters staying until they are overwritten, up to the
  // longest length the line has had. After abcd, two erases and X, the line is abX with d still
  // behind it: Ctrl-F adds the d, and the keys after it find nothing more. In the 130-character
  // cases the last four are neither stored nor echoed, and after one erase y fits but z does not.
  const struct {
    const char* name;
    std::vector<uint16_t> keys;
    std::string answer;
    std::string echoed;
    // Trailing blanks are left out, and the row ends at column 80, so the prompt leaves 78 for the
    // text.
    std::string row;
  } cases[] = {
      {"plain", Script({Typed("yes")}), "yes", "yes\r\n", "? yes"},
      {"empty", Script({}), "", "\r\n", "?"},
      {"Backspace", Script({Typed("abc"), {kBackspace}}), "ab", "abc" + kErase + "\r\n", "? ab"},
      {"Ctrl-H", Script({Typed("abc"), {kCtrlH, kCtrlH}}), "a", "abc" + kErase + kErase + "\r\n",
       "? a"},
      {"Ctrl-S", Script({Typed("abc"), {kCtrlS}}), "ab", "abc" + kErase + "\r\n", "? ab"},
      {"Backspace on an empty line leaves the prompt", Script({{kBackspace, kCtrlS}, Typed("y")}),
       "y", "y\r\n", "? y"},
      {"Esc", Script({Typed("abc"), {kEsc}, Typed("n")}), "n",
       "abc" + kErase + kErase + kErase + "n\r\n", "? n"},
      {"Ctrl-A", Script({Typed("abc"), {kCtrlA}}), "", "abc" + kErase + kErase + kErase + "\r\n",
       "?"},
      {"Ctrl-D brings back one", Script({Typed("abc"), {kEsc, kCtrlD, kCtrlD}}), "ab",
       "abc" + kErase + kErase + kErase + "ab\r\n", "? ab"},
      {"Ctrl-D after two erased", Script({Typed("abc"), {kBackspace, kBackspace, kCtrlD}}), "ab",
       "abc" + kErase + kErase + "b\r\n", "? ab"},
      {"Ctrl-F brings back all", Script({Typed("abc"), {kCtrlA, kCtrlF}}), "abc",
       "abc" + kErase + kErase + kErase + "abc\r\n", "? abc"},
      {"a retyped character is brought back as retyped",
       Script({Typed("abc"), {kBackspace, kBackspace}, Typed("x"), {kCtrlD}}), "axc",
       "abc" + kErase + kErase + "xc\r\n", "? axc"},
      {"not beyond the longest length",
       Script({Typed("abcd"), {kBackspace, kBackspace}, Typed("X"), {kCtrlF, kCtrlD, kCtrlF}}),
       "abXd", "abcd" + kErase + kErase + "Xd\r\n", "? abXd"},
      {"nothing to bring back at the longest length",
       Script({Typed("abc"), {kBackspace}, Typed("x"), {kCtrlD, kCtrlF}}), "abx",
       "abc" + kErase + "x\r\n", "? abx"},
      {"Ctrl-D at the end does nothing", Script({Typed("ab"), {kCtrlD}}), "ab", "ab\r\n", "? ab"},
      {"Ctrl-D on a fresh line does nothing", Script({{kCtrlD, kCtrlF}}), "", "\r\n", "?"},
      {"control keys, Tab and extended keys are ignored",
       Script({Typed("a"), {0x2E03, 0x0F09, 0x2C1A, 0x4B00, 0x4800, 0x3B00, 0x0000}, Typed("b")}),
       "ab", "ab\r\n", "? ab"},
      {"characters 20h and above, high ones too", Script({{0x20, 0x7E, 0x82, 0xFF}}), " ~\x82\xff",
       " ~\x82\xff\r\n", "?  ~\x82\xff"},
      {"at most 126 characters", Script({Typed(x130)}), x126, x126 + "\r\n",
       "? " + x126.substr(0, 78)},
      {"room again after an erase", Script({Typed(x130), {kBackspace}, Typed("yz")}), x125 + "y",
       x126 + kErase + "y\r\n", "? " + x126.substr(0, 78)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFakeConsole();
    fake_console.keys = c.keys;
    WriteText("? ");
    // Old content must not show through: Ctrl-F on a fresh line expects an empty answer.
    Text line = MakeText("previous");
    ReadLineEcho(line);
    EXPECT_EQ(Str(line), c.answer);
    EXPECT_EQ(fake_console.written, "? " + c.echoed);
    EXPECT_EQ(ScreenRow(1), c.row);
    EXPECT_EQ(fake_console.screen.column, 1) << "Enter echoes a line end";
    // The whole script must be consumed, Enter included.
    EXPECT_EQ(fake_console.keys_read, c.keys.size());
  }
}

TEST(ReadLineEcho, BreakAtAKeystroke) {
  ResetFakeConsole();
  fake_console.keys = Script({Typed("abc")});
  // The flag goes up just before the third key, counted from 0, so a and b are already echoed and
  // c is not.
  fake_console.before_key = [](size_t i) { fake_console.break_requested = i == 2; };
  WriteText("? ");
  Text line;
  EXPECT_EQ(RunToExit([&] { ReadLineEcho(line); }), 255);
  EXPECT_EQ(ScreenRow(1), "? ab^C");
  EXPECT_EQ(fake_console.written, "? ab^C\r\n");
}

TEST(MoveCursor, OffTheScreenIsIgnored) {
  ResetFakeConsole();
  MoveCursor(7, 9);
  // Each pair has a coordinate outside columns 1-80 or rows 1-25. Those with one good coordinate,
  // such as {81, 1}, also show that no half of a bad move is applied: the row must stay 9.
  const int off[][2] = {{0, 1}, {81, 1}, {1, 0}, {1, 26}, {-1, -1}, {80, 26}};
  for (const auto& p : off) {
    MoveCursor(p[0], p[1]);
    EXPECT_EQ(fake_console.screen.column, 7) << p[0] << "," << p[1];
    EXPECT_EQ(fake_console.screen.row, 9) << p[0] << "," << p[1];
  }
  MoveCursor(80, 25);
  EXPECT_EQ(fake_console.screen.column, 80);
  EXPECT_EQ(fake_console.screen.row, 25);
  MoveCursor(1, 1);
  EXPECT_EQ(fake_console.screen.column, 1);
}

TEST(ReadKeystroke, ExtendedKeyInTwoCalls) {
  ResetFakeConsole();
  fake_console.keys = {0x4D00, 0x1E61, 0x3B00};
  std::vector<int> got;
  // Five calls for three keys: an extended key gives 0 and then its scan code, so 4D00h reads as 0
  // and 77.
  for (int i = 0; i < 5; ++i) got.push_back(ReadKeystroke());
  EXPECT_EQ(got, (std::vector<int>{0, 77, 'a', 0, 59}));
  EXPECT_EQ(fake_console.keys_read, 3u) << "the scan code comes without a key read";
}

// A break recorded between the two halves of an extended key is acted on
// at the second call; recorded at ClearScreen or MoveCursor it waits.
TEST(ReadKeystroke, BreakBetweenTheHalves) {
  ResetFakeConsole();
  fake_console.keys = {0x4D00, 'a'};
  EXPECT_EQ(ReadKeystroke(), 0);
  fake_console.break_requested = true;
  ClearScreen();
  MoveCursor(5, 5);
  EXPECT_EQ(fake_console.written, "");
  // The pending 77 gives way to the break, and the ^C lands at column 5, where MoveCursor left the
  // cursor, hence the four blanks.
  EXPECT_EQ(RunToExit([] { ReadKeystroke(); }), 255);
  EXPECT_EQ(ScreenRow(5), "    ^C");
}

TEST(WriteText, CtrlCIsAnOrdinaryKeyAndExitStatus) {
  ResetFakeConsole();
  fake_console.keys = {0x2E03};
  // Character 03h comes back like any other key instead of ending the program as a break does.
  EXPECT_EQ(ReadKeystroke(), 3);
  EXPECT_EQ(RunToExit([] { ExitProgram(7); }), 7);
  EXPECT_EQ(fake_console.written, "");
  ResetFakeConsole();
  WriteText("ab\acd");
  EXPECT_EQ(fake_console.bells, 1);
  EXPECT_EQ(ScreenRow(1), "abcd");
}

// The width of 3 is a minimum: shorter numbers are padded on the left, longer ones shown whole.
// The 20-digit value with a single 1 is the largest power of ten in 64 bits, and its zeros must
// all be printed.
TEST(TextAppendNumber, RightAlignedWithoutDivision) {
  const struct {
    uint64_t value;
    const char* shown;
  } cases[] = {
      {0, "  0"},
      {7, "  7"},
      {42, " 42"},
      {600, "600"},
      {1000, "1000"},
      {32768, "32768"},
      {10000000000000000000ull, "10000000000000000000"},
      {UINT64_MAX, "18446744073709551615"},
  };
  for (const auto& c : cases) {
    Text text;
    TextClear(text);
    TextAppendNumber(text, c.value, 3);
    EXPECT_EQ(std::string(text.ch, text.length), c.shown);
  }
}

}  // namespace

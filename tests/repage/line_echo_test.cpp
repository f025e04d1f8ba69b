// The keyboard line: ReadLineEcho's editing keys, and the pending code.
#include <gtest/gtest.h>

#include "tests/repage/repage_run.h"

namespace {

constexpr char kCtrlA = 1, kCtrlC = 3, kCtrlD = 4, kCtrlF = 6, kCtrlS = 19, kEsc = 27;

// keys must end with the Enter that finishes the line. Rubbing out one character echoes three
// bytes, "\b \b", so echoed is often longer than answer.
struct Script {
  std::vector<uint16_t> keys;
  std::string answer;
  std::string echoed;  // exactly the bytes sent to the screen
};

std::vector<uint16_t> Keys(const std::string& s) {
  std::vector<uint16_t> keys;
  for (char c : s) keys.push_back(Key(c));
  return keys;
}

TEST(KeyboardLine, EditingKeys) {
  const std::string many(130, 'm');
  auto with = [](std::vector<uint16_t> a, std::vector<uint16_t> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Ctrl-D brings back one character of the text typed before, from the current position, and
  // Ctrl-F the rest. "abc", two backspaces and "x" leave "ax"; Ctrl-D then restores the third
  // character, giving "axc". After "abc\bx" nothing stands past the third, so both keys do
  // nothing. Of 130 characters the last four are neither kept nor echoed.
  const Script scripts[] = {
      {Keys("abc\r"), "abc", "abc\r\n"},
      {Keys("\r"), "", "\r\n"},
      {Keys("abc\b\r"), "ab", "abc\b \b\r\n"},
      {Keys(std::string("abc") + kCtrlS + "\r"), "ab", "abc\b \b\r\n"},
      {Keys("a\b\b\r"), "", "a\b \b\r\n"},
      {Keys(std::string("abc") + kEsc + "d\r"), "d", "abc\b \b\b \b\b \bd\r\n"},
      {Keys(std::string("ab") + kCtrlA + "\r"), "", "ab\b \b\b \b\r\n"},
      {Keys(std::string("abc\b\b") + kCtrlD + "\r"), "ab", "abc\b \b\b \bb\r\n"},
      {Keys(std::string("abc") + kEsc + kCtrlF + "\r"), "abc", "abc\b \b\b \b\b \babc\r\n"},
      {Keys(std::string("abc\bx") + kCtrlD + kCtrlF + "\r"), "abx", "abc\b \bx\r\n"},
      {Keys(std::string("abc\b\bx") + kCtrlD + "\r"), "axc", "abc\b \b\b \bxc\r\n"},
      {Keys(std::string(1, kCtrlD) + kCtrlF + "\r"), "", "\r\n"},
      {Keys(std::string("a\tb") + kCtrlC + "\r"), "ab", "ab\r\n"},
      {with(Keys("a"), {ExtendedKey(59), ExtendedKey(75), Key('b'), Key('\r')}), "ab", "ab\r\n"},
      {Keys(many + "\r"), many.substr(0, 126), many.substr(0, 126) + "\r\n"},
  };
  for (const Script& s : scripts) {
    FreshMachine();
    fake_console.keys = s.keys;
    Text line;
    ReadKeyboardLine(line);
    const std::string answer(line.ch, line.length);
    SCOPED_TRACE(s.echoed);
    EXPECT_EQ(answer, s.answer);
    EXPECT_EQ(fake_console.written, s.echoed);
    // Ignored keys (Tab, Ctrl-C, extended ones, those past the 126th character) must still be
    // consumed.
    EXPECT_EQ(fake_console.keys_read, s.keys.size());
  }
}

// The break is raised before the second key, index 1, so "a" is already echoed and "b" never is.
// The read ends the run instead of returning, hence RunToExit.
TEST(KeyboardLine, CtrlBreakAtAKeystroke) {
  FreshMachine();
  fake_console.keys = Keys("ab\r");
  fake_console.before_key = [](size_t index) {
    if (index == 1) fake_console.break_requested = true;
  };
  Text line;
  EXPECT_EQ(RunToExit([&] { ReadKeyboardLine(line); }), 255);
  EXPECT_EQ(fake_console.written, "a^C\r\n");
}

// Every file operation fails here, so the open leaves 5 pending. The old text in line shows that
// the read empties it, and the final check that the read leaves the code pending.
TEST(KeyboardLine, PendingCodeGivesAnEmptyLineWithoutWaiting) {
  FreshMachine();
  fake_files.fail = [](FileOp, const std::string&) -> uint16_t { return 5; };
  TextStream stream;
  BindStream(stream, "MISSING");
  OpenStream(stream);
  fake_console.keys = Keys("yes\r");
  Text line = MakeText("old");
  ReadKeyboardLine(line);
  EXPECT_EQ(line.length, 0);
  EXPECT_EQ(fake_console.keys_read, 0u);
  EXPECT_EQ(TakeIoResult(), 5);
}

}  // namespace

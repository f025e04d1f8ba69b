// A program that puts the console services through their screen rules on
// a real terminal, for console_terminal.py to read back.
#include "console/console.h"

namespace {

void Put(const char* s, int n) {
  Text t;
  TextClear(t);
  for (int i = 0; i < n; ++i) TextAppendChar(t, s[i]);
  WriteText(t);
}

}  // namespace

void ProgramMain() {
  ClearScreen();
  // Every byte but the four that act: drawn as its glyph, wrapping at column 80.
  Text all;
  TextClear(all);
  for (int b = 0; b < 256; ++b)
    if (b != 7 && b != 8 && b != 10 && b != 13) TextAppendChar(all, static_cast<char>(b));
  WriteText(all);
  WriteText("|");
  MoveCursor(1, 6);
  WriteText("abc\bX\a 12\r3");
  MoveCursor(10, 8);
  WriteText("A\nB");
  MoveCursor(1, 9);
  WriteText("\b");
  MoveCursor(0, 3);  // off the screen: ignored
  ReadKeystroke();
  MoveCursor(1, 25);
  Put("01234567890123456789012345678901234567890123456789012345678901234567890123456789tail", 84);
  WriteText("?");
  Text answer;
  ReadLineEcho(answer);
  WriteText("[");
  WriteText(answer);
  WriteText("]");
  ExitProgram(answer.length);
}

// The console services both programs are written against: an 80x25 PC
// text screen and keyboard, addressed 1-based.
#pragma once
#include <cstdint>

#include "text.h"

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

void ClearScreen();
void MoveCursor(int column, int row);
void WriteText(const Text& text);
void WriteText(const char* text);
void WriteLineEnd();
// A key's character; an extended key gives 0, then its scan code on the
// next call without waiting.
uint8_t ReadKeystroke();
// At most 126 characters of 20h and above, with the DOS line-editing keys.
void ReadLineEcho(Text& line);
[[noreturn]] void ExitProgram(uint8_t status);

// Each program defines this; the platform's entry point calls it.
void ProgramMain();

// A scripted console for unit tests: the 80x25 screen model, a script of
// keystrokes, and an exit that unwinds back to the test.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/linux/screen_model.h"

struct ProgramExit {
  int status;
};

struct FakeConsole {
  ScreenModel screen;
  std::vector<uint16_t> keys;  // BIOS keyboard words still to come
  size_t keys_read = 0;        // how many have been handed out
  bool break_requested = false;
  int bells = 0;
  std::string written;  // every byte written to the screen, in order
  // Called before each key is handed out (index of that key); may set
  // break_requested, as a Ctrl-Break pressed while the program waits.
  std::function<void(size_t)> before_key;
  // Called after each screen write or cursor move, to request a break at
  // a chosen console call.
  std::function<void()> after_output;
};

extern FakeConsole fake_console;

void ResetFakeConsole();
// Ordinary character, or an extended key by scan code.
uint16_t Key(char c);
uint16_t ExtendedKey(uint8_t scan);
// Row n (1-25) as text, trailing blanks cut.
std::string ScreenRow(int n);
// Runs ProgramMain (or any function) until it exits; returns the status.
// A plain function is given by its address (&ProgramMain): GCC's UBSan
// takes a reference bound to a Thumb function, whose address the ARM ABI
// makes odd, for a misaligned one.
int RunToExit(const std::function<void()>& program);

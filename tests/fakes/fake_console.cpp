/*
 * Carries out the platform's console calls on a screen model in memory, so that a test can script
 * a program's keys and inspect its output. All calls share one global state, which has to be reset
 * between tests or keys, hooks and output carry over. An exit is thrown as an exception, which
 * RunToExit turns into a status.
 */
#include "fake_console.h"

#include "console/console.h"
#include "console/platform_console.h"

FakeConsole fake_console;

void ResetFakeConsole() {
  fake_console = FakeConsole();
  ScreenClear(fake_console.screen);
}

// Enter, Backspace and Esc carry a scan code in the high byte; other characters leave it 0, so 'a'
// gives 0x0061.
uint16_t Key(char c) {
  const uint8_t b = static_cast<uint8_t>(c);
  switch (b) {
    case 13: return 0x1C0D;
    case 8: return 0x0E08;
    case 27: return 0x011B;
    default: return b;
  }
}

uint16_t ExtendedKey(uint8_t scan) { return static_cast<uint16_t>(scan << 8); }

std::string ScreenRow(int n) {
  std::string row(reinterpret_cast<const char*>(fake_console.screen.cell[n - 1]), kScreenColumns);
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

int RunToExit(const std::function<void()>& program) {
  try {
    program();
  } catch (const ProgramExit& e) {
    return e.status;
  }
  // Cannot be mistaken for a PlatformExit status, which is 0 to 255.
  return -1;  // returned without ExitProgram
}

void PlatformClearScreen() { ScreenClear(fake_console.screen); }

void PlatformMoveCursor(int column, int row) {
  ScreenMoveCursor(fake_console.screen, column, row);
  if (fake_console.after_output) fake_console.after_output();
}

void PlatformWriteScreen(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (ScreenPutByte(fake_console.screen, bytes[i]).effect == ByteEffect::kBell)
      ++fake_console.bells;
    fake_console.written += static_cast<char>(bytes[i]);
  }
  if (fake_console.after_output) fake_console.after_output();
}

bool PlatformReadKey(uint16_t& key) {
  // Runs before the break test, so a break requested here ends this very wait, with no key
  // consumed.
  if (fake_console.before_key) fake_console.before_key(fake_console.keys_read);
  if (fake_console.break_requested) return false;
  // A program still waiting when the script has run out would hang on a
  // real console; here it ends the run with a status no program uses.
  if (fake_console.keys_read >= fake_console.keys.size()) throw ProgramExit{-2};
  key = fake_console.keys[fake_console.keys_read++];
  return true;
}

bool PlatformBreakRequested() { return fake_console.break_requested; }

// Skips the rest of the script; a later read without a break then ends the run with -2.
void PlatformDiscardKeys() { fake_console.keys_read = fake_console.keys.size(); }

void PlatformExit(uint8_t status) { throw ProgramExit{status}; }

#include "console.h"

#include "platform_console.h"

namespace {

// The scan code of an extended key, handed out by the next ReadKeystroke.
bool scan_waiting = false;
uint8_t waiting_scan = 0;

// A recorded Ctrl-Break ends the program here: nothing of the program's
// own runs after it.
void ActOnBreak() {
  if (!PlatformBreakRequested()) return;
  scan_waiting = false;  // the second half of an extended key is a waiting key too
  PlatformDiscardKeys();
  static const uint8_t kShown[] = {'^', 'C', '\r', '\n'};
  PlatformWriteScreen(kShown, sizeof kShown);
  PlatformExit(255);
}

uint16_t ReadKeyWord() {
  uint16_t key = 0;
  for (;;) {
    ActOnBreak();
    if (PlatformReadKey(key)) return key;
  }
}

void Echo(uint8_t c) { PlatformWriteScreen(&c, 1); }

void EchoErase() {
  static const uint8_t kErase[] = {8, ' ', 8};
  PlatformWriteScreen(kErase, sizeof kErase);
}

}  // namespace

void ClearScreen() { PlatformClearScreen(); }

void MoveCursor(int column, int row) {
  if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return;
  PlatformMoveCursor(column, row);
}

void WriteText(const Text& text) {
  ActOnBreak();
  PlatformWriteScreen(reinterpret_cast<const uint8_t*>(text.ch), text.length);
}

void WriteText(const char* text) { WriteText(MakeText(text)); }

void WriteLineEnd() { WriteText("\r\n"); }

uint8_t ReadKeystroke() {
  ActOnBreak();
  if (scan_waiting) {
    scan_waiting = false;
    return waiting_scan;
  }
  const uint16_t key = ReadKeyWord();
  const uint8_t c = key & 0xFF;
  if (c == 0) {
    scan_waiting = true;
    waiting_scan = key >> 8;
  }
  return c;
}

void ReadLineEcho(Text& line) {
  constexpr int kMaxLine = 126;
  char kept[kMaxLine];
  int length = 0;
  int longest = 0;  // how far Ctrl-D and Ctrl-F may bring characters back
  for (;;) {
    const uint8_t c = ReadKeyWord() & 0xFF;  // an extended key reads as 0: ignored
    if (c == 13) break;
    if (c == 8 || c == 19) {  // Backspace, Ctrl-H, Ctrl-S
      if (length > 0) {
        --length;
        EchoErase();
      }
    } else if (c == 27 || c == 1) {  // Esc, Ctrl-A
      for (; length > 0; --length) EchoErase();
    } else if (c == 4 || c == 6) {  // Ctrl-D one, Ctrl-F all
      do {
        if (length >= longest) break;
        Echo(kept[length++]);
      } while (c == 6);
    } else if (c >= 0x20 && length < kMaxLine) {
      kept[length++] = static_cast<char>(c);
      if (length > longest) longest = length;
      Echo(c);
    }
  }
  static const uint8_t kLineEnd[] = {'\r', '\n'};
  PlatformWriteScreen(kLineEnd, sizeof kLineEnd);
  TextClear(line);
  for (int i = 0; i < length; ++i) TextAppendChar(line, kept[i]);
}

void ExitProgram(uint8_t status) {
  ActOnBreak();
  PlatformExit(status);
}

// What a platform supplies underneath the console services. One
// implementation per platform; the tests supply a scripted one.
#pragma once
#include <cstddef>
#include <cstdint>

void PlatformClearScreen();
// column and row are always on the screen.
void PlatformMoveCursor(int column, int row);
// Bytes drawn and moved by the console's rules for text: wrap after
// column 80, scroll at row 25, CR, LF, BS and BEL act, all else is drawn.
// On the screen when the call returns.
void PlatformWriteScreen(const uint8_t* bytes, size_t count);
// Waits for a key: the BIOS keyboard word, scan code high and character
// low (character 0 for an extended key). Returns false without a key when
// a Ctrl-Break request is recorded while waiting.
bool PlatformReadKey(uint16_t& key);
// True once the user has pressed Ctrl-Break (recorded asynchronously).
bool PlatformBreakRequested();
void PlatformDiscardKeys();
[[noreturn]] void PlatformExit(uint8_t status);

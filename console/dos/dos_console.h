// What the files of the DOS console backend share among themselves; no
// other code includes this.
#pragma once
#include <cstdint>

// bios_screen.cpp: keeps an 80-column text mode, else sets 80x25 colour.
void StartScreen();
// bios_keyboard.cpp: uses the enhanced keyboard services where the BIOS has them.
void StartKeyboard();
// dos_vectors.cpp: Ctrl-Break (INT 1Bh), DOS's break (INT 23h) and
// critical errors (INT 24h) are ours while the program runs.
void TakeVectors();
void GiveBackVectors();

extern "C" {
// Set by the Ctrl-Break handler.
extern volatile uint8_t dos_break_flag;
}

// The DOS programs' entry point (called by dos/start.S) and their one way out.
#include "../../dos/dos_calls.h"
#include "../console.h"
#include "../platform_console.h"
#include "dos_console.h"

extern "C" void DosMain();

void DosMain() {
  StartScreen();
  StartKeyboard();
  TakeVectors();
  ProgramMain();
  ExitProgram(0);
}

void PlatformExit(uint8_t status) {
  GiveBackVectors();
  DosTerminate(status);
}

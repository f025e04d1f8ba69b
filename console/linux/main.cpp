// The Linux programs' entry point: the terminal first, then the program.
#include "../console.h"
#include "terminal.h"

int main() {
  TakeTerminal();
  ProgramMain();
  ExitProgram(0);
}

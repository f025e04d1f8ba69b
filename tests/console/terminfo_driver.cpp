// What the terminal backend reads in the terminfo database, for scripts:
// one line for each type named on the command line, "capable", "lacking"
// or "unknown".
#include <cstdio>

#include "console/linux/terminal.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const TerminfoVerdict v = TerminfoScreenControl(argv[i]);
    puts(v == TerminfoVerdict::kCapable   ? "capable"
         : v == TerminfoVerdict::kLacking ? "lacking"
                                          : "unknown");
  }
  return 0;
}

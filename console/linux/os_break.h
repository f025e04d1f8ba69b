// Linux: what has to be undone when the operating system ends the program
// (SIGINT, SIGTERM, SIGHUP, a hang-up or end of input on the terminal, the
// Ctrl-Break key pressed again while its first press is still pending).
#pragma once

#include "removal_list.h"

// Removes the marked files, gives the terminal back and ends with status
// 255. Async-signal-safe.
[[noreturn]] void OsBreakExit();

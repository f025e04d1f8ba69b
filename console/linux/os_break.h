// Linux: what has to be undone when the operating system ends the program
// (SIGINT, SIGTERM, SIGHUP, a hang-up or end of input on the terminal).
#pragma once

// Files to remove if the program is ended before they are complete.
// Paths are kept in a fixed table so a signal handler can unlink them.
void OsBreakRemoveOnBreak(const char* path);
void OsBreakKeep(const char* path);

// Removes the marked files, restores the terminal and ends with status 255.
// Async-signal-safe.
[[noreturn]] void OsBreakExit();

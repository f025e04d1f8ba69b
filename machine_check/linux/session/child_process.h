// Work that may wait on another program for too long, done in a child
// process that is killed at a deadline: the program itself never blocks
// its signals or waits without one. The child starts with the default
// signal handlers, nothing blocked, standard input and output and error on
// /dev/null, in a process group of its own, and dies with the program.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Runs work(context) in a child; true when it returns true before
// deadline_ms (on NowMs()'s clock). The child never returns into the
// program (it ends with _exit, so no exit handler of the program runs).
bool RunInChild(bool (*work)(void* context), void* context, int64_t deadline_ms);

// Runs the program (argv[0] a path, or looked up in PATH, absolute
// directories only),
// true when it exits with status 0 before the deadline.
bool RunProgram(const char* const argv[], int64_t deadline_ms);

// The program's path in PATH (absolute directories only) into out.
bool FindProgram(const char* name, char* out, size_t size);

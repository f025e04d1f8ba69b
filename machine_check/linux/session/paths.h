// The paths the services build and the names they look up, each written
// once: one bound for every path, a path joined, a colon-separated list
// walked, a process's name read.
#pragma once
#include <limits.h>
#include <stddef.h>
#include <sys/types.h>

// The longest path, with its NUL.
constexpr size_t kMaxPath = PATH_MAX;

// dir + "/" + name into out (size bytes); false if it does not fit or a
// part is missing.
bool JoinPath(char* out, size_t size, const char* dir, const char* name);

// The next directory of a colon-separated list (PATH, XDG_CONFIG_DIRS)
// joined with name into out, *list moved past it; false at the end. Empty
// and relative entries, and those too long to fit, are skipped.
bool NextInList(const char** list, const char* name, char* out, size_t size);

// The name of the process (its /proc/PID/comm, without the newline) and
// the owner of its /proc entry; false if it cannot be read.
bool ReadProcessName(pid_t pid, char* out, size_t size, uid_t* owner);

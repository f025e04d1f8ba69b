// Files to remove if the program is ended before they are complete, by
// slot: a signal handler can unlink them, and a slot is never full. The
// file backend has one slot for each file it can have open at once (by
// handle); the rest are handed out to whoever makes files of its own.
#pragma once

constexpr int kMaxOpenFiles = 8;
constexpr int kRemovalSlots = kMaxOpenFiles + 2;
// The longest path a slot holds, with its NUL; a longer one is never marked.
constexpr unsigned kMaxRemovalPath = 256;

// A slot past the file backend's, for the rest of the run; -1 when none
// is left.
int TakeRemovalSlot();

void OsBreakRemoveOnBreak(int slot, const char* path);
void OsBreakKeep(int slot);

// Holds the OS breaks off while a file is made and marked, so that a break
// never finds a file made but unmarked, or marked but not made.
void OsBreakHold();
void OsBreakRelease();

// Removes the marked files. Async-signal-safe.
void RemoveMarkedFiles();

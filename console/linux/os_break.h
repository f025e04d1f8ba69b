// Linux: what has to be undone when the operating system ends the program
// (SIGINT, SIGTERM, SIGHUP, a hang-up or end of input on the terminal, the
// Ctrl-Break key pressed again while its first press is still pending).
#pragma once

// One slot for each file the program can have open at once, and two for
// a settings file being rewritten: its lock file and its new copy.
constexpr int kMaxOpenFiles = 8;
constexpr int kSettingsLockSlot = kMaxOpenFiles;
constexpr int kSettingsCopySlot = kMaxOpenFiles + 1;
constexpr int kRemovalSlots = kMaxOpenFiles + 2;
// The longest path a slot holds, with its NUL; a longer one is never marked.
constexpr unsigned kMaxRemovalPath = 256;

// Files to remove if the program is ended before they are complete, by
// slot: a signal handler can unlink them, and a slot is never full.
void OsBreakRemoveOnBreak(int slot, const char* path);
void OsBreakKeep(int slot);

// Holds the OS breaks off while a file is made and marked, so that a break
// never finds a file made but unmarked, or marked but not made.
void OsBreakHold();
void OsBreakRelease();

// Removes the marked files, gives the terminal back and ends with status
// 255. Async-signal-safe.
[[noreturn]] void OsBreakExit();

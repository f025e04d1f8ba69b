// The removal list: written by the program, read by the signal handlers.
// Only async-signal-safe calls.
#include "removal_list.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "retry.h"

namespace {

constexpr size_t kMaxPath = kMaxRemovalPath;  // a Text of 255 characters and its NUL
char removal_path[kRemovalSlots][kMaxPath];
volatile sig_atomic_t removal_armed[kRemovalSlots];
int slots_taken = kMaxOpenFiles;

sigset_t mask_before_hold;  // what OsBreakRelease gives back
int holds = 0;

bool IsSlot(int slot) { return slot >= 0 && slot < kRemovalSlots; }

}  // namespace

int TakeRemovalSlot() { return slots_taken < kRemovalSlots ? slots_taken++ : -1; }

void OsBreakRemoveOnBreak(int slot, const char* path) {
  if (!IsSlot(slot)) return;
  const size_t n = strlen(path);
  memcpy(removal_path[slot], path, n < kMaxPath ? n + 1 : kMaxPath);
  removal_path[slot][kMaxPath - 1] = '\0';
  __atomic_signal_fence(__ATOMIC_SEQ_CST);  // the path is whole before it is armed
  removal_armed[slot] = 1;
}

void OsBreakKeep(int slot) {
  if (IsSlot(slot)) removal_armed[slot] = 0;
}

// The mask found by the outermost hold is the one given back: a signal
// blocked by whoever started the program stays blocked.
void OsBreakHold() {
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  if (holds++ == 0) mask_before_hold = before;
}

void OsBreakRelease() {
  if (holds == 0 || --holds > 0) return;
  sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

void RemoveMarkedFiles() {
  for (int i = 0; i < kRemovalSlots; ++i)
    if (removal_armed[i]) RetryOnEintr([&] { return unlink(removal_path[i]); });
}

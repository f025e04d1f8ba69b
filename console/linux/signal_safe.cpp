// Everything that runs in a signal handler, and nothing else: the OS
// breaks (SIGINT, SIGTERM, SIGHUP), the Ctrl-Break key (SIGQUIT), the
// files to remove when the program is ended early, and the restore of the
// terminal. Only async-signal-safe calls.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "os_break.h"
#include "terminal.h"

volatile sig_atomic_t break_requested = 0;
int break_pipe[2] = {-1, -1};
volatile sig_atomic_t writing = 0;
volatile sig_atomic_t os_break_noted = 0;
struct termios saved_mode;
bool region_set = false;

namespace {

bool mode_saved = false;

constexpr int kMaxRemovals = 4;
constexpr size_t kMaxPath = 256;
char removals[kMaxRemovals][kMaxPath];
volatile sig_atomic_t removal_used[kMaxRemovals];

void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Restoring sequence: leave the scroll region, put the cursor back where
// the program left it.
size_t RestoreSequence(char* buf) {
  if (!region_set) return 0;
  static const char kNoRegion[] = "\x1b[r";
  memcpy(buf, kNoRegion, sizeof kNoRegion - 1);
  return sizeof kNoRegion - 1 + CursorPositionSequence(buf + sizeof kNoRegion - 1, screen);
}

void OnOsBreak(int) {
  if (writing)
    os_break_noted = 1;
  else
    OsBreakExit();
}

void OnQuit(int) {
  const int saved_errno = errno;
  break_requested = 1;
  const char b = 1;
  if (write(break_pipe[1], &b, 1) < 0) {
  }
  errno = saved_errno;
}

}  // namespace

size_t CursorPositionSequence(char* buf, const ScreenModel& at) {
  size_t n = 0;
  buf[n++] = '\x1b';
  buf[n++] = '[';
  const int values[2] = {at.row, at.column};
  for (int i = 0; i < 2; ++i) {
    const int v = values[i];
    if (v >= 10) buf[n++] = static_cast<char>('0' + v / 10);
    buf[n++] = static_cast<char>('0' + v % 10);
    buf[n++] = i == 0 ? ';' : 'H';
  }
  return n;
}

void NoteTerminalTaken() { mode_saved = true; }

void InstallSignalHandlers() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnOsBreak;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sa.sa_handler = OnQuit;  // no SA_RESTART: a wait for keys wakes up
  sigaction(SIGQUIT, &sa, nullptr);
}

void RestoreTerminal() {
  if (tty < 0 || !mode_saved) return;
  mode_saved = false;  // once, whichever way out comes first
  char buf[32];
  WriteAll(tty, buf, RestoreSequence(buf));
  tcsetattr(tty, TCSADRAIN, &saved_mode);
}

void OsBreakRemoveOnBreak(const char* path) {
  const size_t n = strlen(path);
  if (n >= kMaxPath) return;
  for (int i = 0; i < kMaxRemovals; ++i) {
    if (removal_used[i]) continue;
    memcpy(removals[i], path, n + 1);
    removal_used[i] = 1;
    return;
  }
}

void OsBreakKeep(const char* path) {
  for (int i = 0; i < kMaxRemovals; ++i)
    if (removal_used[i] && strcmp(removals[i], path) == 0) removal_used[i] = 0;
}

void OsBreakExit() {
  for (int i = 0; i < kMaxRemovals; ++i)
    if (removal_used[i]) unlink(removals[i]);
  RestoreTerminal();
  _exit(255);
}

// Everything that runs in a signal handler, and nothing else: the OS
// breaks (SIGINT, SIGTERM, SIGHUP), the Ctrl-Break key (SIGQUIT), a stop
// (SIGTSTP) and the continue after it (SIGCONT), the files to remove when
// the program is ended early, and giving the terminal back and taking it
// again. Only async-signal-safe calls. Every handler runs with all signals
// blocked, and the main program blocks them too before it gives the
// terminal back, so the two never interleave.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "os_break.h"
#include "retry.h"
#include "terminal.h"

volatile sig_atomic_t break_requested = 0;
int break_pipe[2] = {-1, -1};
volatile sig_atomic_t writing = 0;
volatile sig_atomic_t os_break_noted = 0;
volatile sig_atomic_t stop_noted = 0;
volatile sig_atomic_t redraw_requested = 0;
struct termios saved_mode;
struct termios raw_mode;
bool region_set = false;

namespace {

volatile sig_atomic_t taken = 0;  // the terminal is in raw mode, ours

constexpr size_t kMaxPath = kMaxRemovalPath;  // a Text of 255 characters and its NUL
char removal_path[kRemovalSlots][kMaxPath];
volatile sig_atomic_t removal_armed[kRemovalSlots];

void SetMode(const struct termios& mode) {
  RetryOnEintr([&] { return tcsetattr(tty, TCSADRAIN, &mode); });
}

// Column 1 of the first row below everything written, as after a normal
// end, so that the shell's prompt never lands on the program's text when
// the program is ended or stopped in the middle of a row.
size_t FreshLineSequence(char* buf) {
  int last = 0;  // the lowest row with anything on it
  for (int r = kScreenRows; r >= 1 && last == 0; --r)
    for (int c = 0; c < kScreenColumns; ++c)
      if (screen.cell[r - 1][c] != ' ') {
        last = r;
        break;
      }
  int row = screen.row;
  if (screen.column != 1 || row <= last) row = (row > last ? row : last) + 1;
  size_t n = CursorPositionSequence(buf, row <= kScreenRows ? row : kScreenRows, 1);
  if (row > kScreenRows) {
    buf[n++] = '\r';
    buf[n++] = '\n';
  }
  return n;
}

void Wake() {
  const char b = 1;
  if (write(break_pipe[1], &b, 1) < 0) {
  }  // the pipe is full: the wait wakes anyway
}

// Leaves the scroll region, puts the cursor where the program left it (or
// at the start of a fresh line below what was written, when the program
// is ended or stopped from outside) and gives the terminal its mode back.
// Idempotent.
void GiveTerminalBack(bool to_fresh_line) {
  if (tty < 0 || !taken) return;
  char buf[32];
  size_t n = 0;
  if (region_set) {  // Esc [ r: no scroll region
    buf[n++] = '\x1b';
    buf[n++] = '[';
    buf[n++] = 'r';
  }
  if (to_fresh_line)
    n += FreshLineSequence(buf + n);
  else if (region_set)  // leaving the region moved the cursor home
    n += CursorPositionSequence(buf + n, screen.row, screen.column);
  WriteAll(tty, buf, n);  // a terminal that is gone takes nothing: nothing to do
  SetMode(saved_mode);
  taken = 0;  // only now: a way out that comes first does it all again
}

// After a stop: raw mode again, and a redraw of the screen requested.
void TakeTerminalAgain() {
  if (tty < 0) return;
  SetMode(raw_mode);
  taken = 1;
  redraw_requested = 1;
  Wake();
}

// handler is a function, SIG_DFL or SIG_IGN.
bool Handle(int signal, void (*handler)(int)) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigfillset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a wait for keys wakes up
  return sigaction(signal, &sa, nullptr) == 0;
}

void OnOsBreak(int) {
  if (writing)
    os_break_noted = 1;  // the write in progress ends it, whole
  else
    OsBreakExit();
}

// The Ctrl-Break key only records a request; pressed again while the first
// is pending (a run that never reaches the next console call), it ends the
// program as an OS break does.
void OnBreakKey(int signal) {
  const int saved_errno = errno;
  if (break_requested) OnOsBreak(signal);
  break_requested = 1;
  Wake();
  errno = saved_errno;
}

void OnStop(int) {
  const int saved_errno = errno;
  if (writing) {
    stop_noted = 1;  // the write in progress stops it, whole
    errno = saved_errno;
    return;
  }
  GiveTerminalBack(true);
  Handle(SIGTSTP, SIG_DFL);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  kill(getpid(), SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);  // stops here until SIGCONT
  sigprocmask(SIG_BLOCK, &tstp, nullptr);
  Handle(SIGTSTP, OnStop);
  // Here too: in an orphaned process group the kernel drops the stop, and
  // no SIGCONT follows.
  TakeTerminalAgain();
  errno = saved_errno;
}

// Also after a SIGSTOP, which cannot be caught: the shell may have set its
// own mode meanwhile, and drawn over the screen.
void OnContinue(int) {
  const int saved_errno = errno;
  TakeTerminalAgain();
  errno = saved_errno;
}

}  // namespace

size_t CursorPositionSequence(char* buf, int row, int column) {
  size_t n = 0;
  buf[n++] = '\x1b';
  buf[n++] = '[';
  const int values[2] = {row, column};
  for (int i = 0; i < 2; ++i) {
    const int v = values[i];
    if (v >= 10) buf[n++] = static_cast<char>('0' + v / 10);
    buf[n++] = static_cast<char>('0' + v % 10);
    buf[n++] = i == 0 ? ';' : 'H';
  }
  return n;
}

void NoteTerminalTaken() { taken = 1; }

bool InstallSignalHandlers() {
  // A write past a file size limit is a full disk (EFBIG), not the end;
  // a terminal that is gone is found by the write's error.
  return Handle(SIGINT, OnOsBreak) && Handle(SIGTERM, OnOsBreak) && Handle(SIGHUP, OnOsBreak) &&
         Handle(SIGQUIT, OnBreakKey) && Handle(SIGTSTP, OnStop) && Handle(SIGCONT, OnContinue) &&
         Handle(SIGXFSZ, SIG_IGN) && Handle(SIGPIPE, SIG_IGN);
}

void GiveTerminalBackAtExit() { GiveTerminalBack(false); }

void OsBreakRemoveOnBreak(int slot, const char* path) {
  const size_t n = strlen(path);
  memcpy(removal_path[slot], path, n < kMaxPath ? n + 1 : kMaxPath);
  removal_path[slot][kMaxPath - 1] = '\0';
  __atomic_signal_fence(__ATOMIC_SEQ_CST);  // the path is whole before it is armed
  removal_armed[slot] = 1;
}

void OsBreakKeep(int slot) { removal_armed[slot] = 0; }

void OsBreakHold() {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, nullptr);
}

void OsBreakRelease() {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_UNBLOCK, &all, nullptr);
}

void OsBreakExit() {
  OsBreakHold();
  for (int i = 0; i < kRemovalSlots; ++i)
    if (removal_armed[i]) RetryOnEintr([&] { return unlink(removal_path[i]); });
  GiveTerminalBack(true);
  _exit(255);
}

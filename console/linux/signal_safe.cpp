// Everything that runs in a signal handler, and nothing else: the OS
// breaks (every signal that would end the program), the crash signals,
// the Ctrl-Break key (SIGQUIT), a stop (SIGTSTP, SIGTTIN, SIGTTOU) and the
// continue after it (SIGCONT), a resize (SIGWINCH), the files to remove
// when the program is ended early, and giving the terminal back and taking
// it again. Only async-signal-safe calls. Every handler runs with all
// signals blocked, and the main program blocks them too before it gives the
// terminal back, so the two never interleave.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "cp437.h"
#include "os_break.h"
#include "retry.h"
#include "terminal.h"

volatile sig_atomic_t break_requested = 0;
int break_pipe[2] = {-1, -1};
volatile sig_atomic_t writing = 0;
volatile sig_atomic_t os_break_noted = 0;
volatile sig_atomic_t stop_noted = 0;
volatile sig_atomic_t redraw_requested = 0;
volatile sig_atomic_t resize_noted = 0;
struct termios saved_mode;
struct termios raw_mode;
bool region_set = false;
bool too_small = false;

namespace {

volatile sig_atomic_t taken = 0;  // the terminal is in raw mode, ours

// The signals whose default action ends the program, each an OS break
// (the real-time signals too); SIGQUIT is the Ctrl-Break key, and a write's
// own error reports what SIGPIPE and SIGXFSZ would.
constexpr int kOsBreakSignals[] = {SIGHUP,  SIGINT, SIGTERM, SIGUSR1, SIGUSR2,   SIGALRM, SIGVTALRM,
                                   SIGPROF, SIGIO,  SIGPWR,  SIGSYS,  SIGSTKFLT, SIGXCPU};
// Faults of the program itself: the terminal and the files are put right,
// then the signal's own default action ends the program, with its core.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};

// A terminal that refuses its mode is asked again before the program gives
// up on it.
bool SetMode(const struct termios& mode) {
  for (int tries = 0; tries < 3; ++tries)
    if (RetryOnEintr([&] { return tcsetattr(tty, TCSADRAIN, &mode); }) == 0) return true;
  return false;
}

// One line on the way out, so that a terminal left raw is not a mystery.
void SayModeNotRestored(bool at_line_start) {
  const char* name = program_invocation_short_name;
  const char* what = ": cannot restore the terminal's mode; \"stty sane\" resets it\r\n";
  if (!at_line_start) WriteAll(2, "\r\n", 2);
  WriteAll(2, name, strlen(name));
  WriteAll(2, what, strlen(what));
}

// The first row below everything written (the cursor's, when it stands
// at column 1 below it), as after a normal end: 26 when that is below the
// screen.
int FreshLineRow() {
  int last = 0;  // the lowest row with anything on it
  for (int r = kScreenRows; r >= 1 && last == 0; --r)
    for (int c = 0; c < kScreenColumns; ++c)
      if (screen.cell[r - 1][c] != ' ') {
        last = r;
        break;
      }
  int row = screen.row;
  if (screen.column != 1 || row <= last) row = (row > last ? row : last) + 1;
  return row;
}

// Column 1 of the fresh line, so that the shell's prompt never lands on
// the program's text when the program is ended or stopped in the middle of
// a row.
size_t FreshLineSequence(char* buf) {
  const int row = FreshLineRow();
  size_t n = CursorPositionSequence(buf, row <= kScreenRows ? row : kScreenRows, 1);
  if (row > kScreenRows) {
    buf[n++] = '\r';
    buf[n++] = '\n';
  }
  return n;
}

// On a terminal too small for the screen, which shows only the lines that
// say so: below them, the screen's rows above the fresh line as plain
// lines, so that the program's last words are seen, then the fresh line.
void WriteScreenAsLines() {
  WriteAll(tty, "\r\n", 2);
  const int rows = FreshLineRow() - 1;
  for (int r = 1; r <= rows; ++r) {
    char line[kScreenColumns * 3 + 2];
    size_t n = 0;
    int end = kScreenColumns;
    while (end > 0 && screen.cell[r - 1][end - 1] == ' ') --end;
    for (int c = 0; c < end; ++c)
      n += static_cast<size_t>(EncodeUtf8(Cp437Glyph(screen.cell[r - 1][c]), line + n));
    line[n++] = '\r';
    line[n++] = '\n';
    WriteAll(tty, line, n);
  }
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
  memcpy(buf + n, kAltSendsEscBack, sizeof kAltSendsEscBack - 1);
  n += sizeof kAltSendsEscBack - 1;
  // Too small, there is no region, and the lines below end on a fresh line.
  if (to_fresh_line && !too_small)
    n += FreshLineSequence(buf + n);
  else if (region_set)  // leaving the region moved the cursor home
    n += CursorPositionSequence(buf + n, screen.row, screen.column);
  WriteAll(tty, buf, n);  // a terminal that is gone takes nothing: nothing to do
  if (too_small) WriteScreenAsLines();
  if (!SetMode(saved_mode)) SayModeNotRestored(to_fresh_line || too_small || screen.column == 1);
  taken = 0;  // only now: a way out that comes first does it all again
}

// After a stop: raw mode again once the program is in the foreground, and
// a redraw of the screen at the size the terminal has now requested. A
// program that can never be brought there ends as if the terminal were gone.
void TakeTerminalAgain() {
  if (tty < 0) return;
  if (!WaitForForeground()) OsBreakExit();
  if (!taken) WriteAll(tty, kAltSendsEscOn, sizeof kAltSendsEscOn - 1);
  SetMode(raw_mode);
  taken = 1;
  redraw_requested = 1;
  resize_noted = 1;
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

// A signal ignored when the program started (nohup, a shell's trap '')
// stays ignored: whoever started the program asked for that.
bool HandleUnlessIgnored(int signal, void (*handler)(int)) {
  struct sigaction old;
  if (sigaction(signal, nullptr, &old) != 0) return false;
  return old.sa_handler == SIG_IGN || Handle(signal, handler);
}

void RemoveUnfinishedAndGiveBack() {
  RemoveMarkedFiles();
  GiveTerminalBack(true);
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

void OnStop(int signal);

// The stop signal's own action, as if no handler were there; returns when
// continued, or at once when the kernel drops the stop. to: kill's pid.
void StopBy(int signal, pid_t to) {
  Handle(signal, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signal);
  kill(to, signal);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // stops here until SIGCONT
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  Handle(signal, OnStop);
}

// Ctrl-Z's SIGTSTP, and the terminal's SIGTTIN and SIGTTOU for a program
// that touches it from the background.
void OnStop(int signal) {
  const int saved_errno = errno;
  if (writing) {
    stop_noted = signal;  // the write in progress stops it, whole
    errno = saved_errno;
    return;
  }
  GiveTerminalBack(true);
  StopBy(signal, getpid());
  // Here too: in an orphaned process group the kernel drops the stop, and
  // no SIGCONT follows.
  TakeTerminalAgain();
  errno = saved_errno;
}

// Runs with every signal blocked, this one too: sent again, it is taken by
// its default action as soon as it is unblocked.
void OnCrash(int signal) {
  RemoveUnfinishedAndGiveBack();
  Handle(signal, SIG_DFL);
  kill(getpid(), signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  _exit(255);  // not reached
}

// Every signal that would end the program: an OS break, or a crash.
bool HandleEndingSignals() {
  for (const int signal : kCrashSignals)
    if (!Handle(signal, OnCrash)) return false;
  for (const int signal : kOsBreakSignals)
    if (!HandleUnlessIgnored(signal, OnOsBreak)) return false;
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
    if (!HandleUnlessIgnored(signal, OnOsBreak)) return false;
  return true;
}

// Also after a SIGSTOP, which cannot be caught: the shell may have set its
// own mode meanwhile, and drawn over the screen.
void OnContinue(int) {
  const int saved_errno = errno;
  TakeTerminalAgain();
  errno = saved_errno;
}

void OnResize(int) {
  resize_noted = 1;
  Wake();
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

bool WaitForForeground() {
  for (;;) {
    const pid_t foreground = tcgetpgrp(tty);
    if (foreground == getpgrp()) return true;
    if (foreground < 0) return false;
    StopBy(SIGTTIN, 0);  // the whole job, as the kernel stops it for a read
    // A continue is left pending (blocked): none means no stop took place.
    sigset_t pending;
    if (sigpending(&pending) != 0 || sigismember(&pending, SIGCONT) != 1) return false;
  }
}

bool InstallSignalHandlers() {
  if (!Handle(SIGTTIN, OnStop) || !Handle(SIGTTOU, OnStop) || !Handle(SIGWINCH, OnResize))
    return false;
  // A write past a file size limit is a full disk (EFBIG), not the end;
  // a terminal that is gone is found by the write's error.
  return HandleEndingSignals() && Handle(SIGQUIT, OnBreakKey) && Handle(SIGTSTP, OnStop) &&
         Handle(SIGCONT, OnContinue) && Handle(SIGXFSZ, SIG_IGN) && Handle(SIGPIPE, SIG_IGN);
}

void GiveTerminalBackAtExit() { GiveTerminalBack(false); }

void OsBreakExit() {
  OsBreakHold();
  RemoveUnfinishedAndGiveBack();
  _exit(255);
}

// Taking the terminal at start and giving it back at the end: /dev/tty in
// raw mode, the Ctrl-Break key kept as the terminal's quit key, and on a
// taller terminal a scroll region of rows 1-25 where it has one.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "../platform_console.h"
#include "os_break.h"
#include "retry.h"
#include "terminal.h"

int tty = -1;

namespace {

const char* ProgramName() { return program_invocation_short_name; }

[[noreturn]] void Refuse(const char* what) {
  fprintf(stderr, "%s: %s: %s\n", ProgramName(), what, strerror(errno));
  exit(1);
}

// The programs send the ANSI forms of cursor addressing and clearing (and,
// on a taller terminal, of a scroll region) whatever the entry says: a type
// whose entry has other forms, or none, is refused; a type the database
// does not hold is taken as ANSI. Says whether the scroll region is there.
bool RefuseUnlessAnsi() {
  const char* term = getenv("TERM");
  if (term == nullptr || term[0] == '\0') {
    fprintf(stderr, "%s: needs an ANSI terminal (TERM is not set)\n", ProgramName());
    exit(1);
  }
  const TerminfoScreen t =
      strcmp(term, "dumb") == 0
          ? TerminfoScreen{true, StringForm::kAbsent, StringForm::kAbsent, StringForm::kAbsent}
          : ReadTerminfo(term);
  if (!t.known) return true;
  const char* how = t.cursor_address == StringForm::kAbsent  ? "cannot place the cursor"
                    : t.cursor_address == StringForm::kOther ? "places the cursor otherwise"
                    : t.clear_screen == StringForm::kAbsent  ? "cannot clear the screen"
                    : t.clear_screen == StringForm::kOther   ? "clears the screen otherwise"
                                                             : nullptr;
  if (how == nullptr) return t.change_scroll_region == StringForm::kAnsi;
  fprintf(stderr, "%s: needs an ANSI terminal (TERM=%s %s)\n", ProgramName(), term, how);
  exit(1);
}

// Raw keys, but the terminal's signal keys stay on: Ctrl-\ is the
// Ctrl-Break key; Ctrl-C and Ctrl-Z arrive as the characters 3 and 26.
// NOFLSH: the quit key must not throw away output already written, or the
// screen would no longer be what the program wrote.
struct termios RawMode(const struct termios& from) {
  struct termios raw = from;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON | PARMRK);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  raw.c_lflag |= ISIG | NOFLSH;
  raw.c_cflag |= CS8;
  raw.c_cc[VINTR] = _POSIX_VDISABLE;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VQUIT] = 0x1C;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

}  // namespace

void TakeTerminal() {
  tty = RetryOnEintr([] { return open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); });
  if (tty < 0) Refuse("cannot open the terminal /dev/tty");
  const bool with_region = RefuseUnlessAnsi();
  if (pipe2(break_pipe, O_CLOEXEC | O_NONBLOCK) != 0) Refuse("cannot set up the terminal");
  // Held off until the terminal is ours and the handlers know it.
  OsBreakHold();
  // A library that ends the program with exit() (Xlib on a lost display
  // connection) still leaves the terminal as it was.
  if (atexit(GiveTerminalBackAtExit) != 0 || !InstallSignalHandlers())
    Refuse("cannot set up the terminal");
  // Started in the background: the terminal and its mode are the shell's
  // until the program is brought to the foreground.
  if (!WaitForForeground()) {
    fprintf(stderr, "%s: needs to run in the foreground of its terminal\n", ProgramName());
    exit(1);
  }
  struct winsize ws = {};
  if (ioctl(tty, TIOCGWINSZ, &ws) == 0 && ws.ws_col != 0 &&
      (ws.ws_col < kScreenColumns || ws.ws_row < kScreenRows)) {
    fprintf(stderr, "%s: needs a terminal of at least 80x25; this one is %dx%d\n", ProgramName(),
            ws.ws_col, ws.ws_row);
    exit(1);
  }
  if (tcgetattr(tty, &saved_mode) != 0) Refuse("cannot set up the terminal");
  raw_mode = RawMode(saved_mode);
  if (RetryOnEintr([] { return tcsetattr(tty, TCSANOW, &raw_mode); }) != 0)
    Refuse("cannot set up the terminal");
  // xterm's Alt mode, apart from the screen's output: a redraw drops that.
  WriteAll(tty, kAltSendsEscOn, sizeof kAltSendsEscOn - 1);
  NoteTerminalTaken();
  OsBreakRelease();
  StartScreen(ws.ws_row > kScreenRows, with_region);
}

void PlatformExit(uint8_t status) {
  FlushScreen();
  OsBreakHold();  // nothing may cut into giving the terminal back
  GiveTerminalBackAtExit();
  exit(status);
}

// Taking the terminal at start and giving it back at the end: /dev/tty in
// raw mode, the Ctrl-Break key kept as the terminal's quit key, and on a
// taller terminal a scroll region of rows 1-25.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "../platform_console.h"
#include "terminal.h"

int tty = -1;

namespace {

const char* ProgramName() { return program_invocation_short_name; }

[[noreturn]] void Refuse(const char* what) {
  fprintf(stderr, "%s: %s: %s\n", ProgramName(), what, strerror(errno));
  exit(1);
}

}  // namespace

void TakeTerminal() {
  tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) Refuse("cannot open the terminal /dev/tty");
  struct winsize ws = {};
  if (ioctl(tty, TIOCGWINSZ, &ws) == 0 && ws.ws_col != 0 &&
      (ws.ws_col < kScreenColumns || ws.ws_row < kScreenRows)) {
    fprintf(stderr, "%s: needs a terminal of at least 80x25; this one is %dx%d\n", ProgramName(),
            ws.ws_col, ws.ws_row);
    exit(1);
  }
  if (pipe2(break_pipe, O_CLOEXEC | O_NONBLOCK) != 0 || tcgetattr(tty, &saved_mode) != 0)
    Refuse("cannot set up the terminal");
  NoteTerminalTaken();
  // A library that ends the program with exit() (Xlib on a lost display
  // connection) still leaves the terminal as it was.
  atexit(RestoreTerminal);
  signal(SIGPIPE, SIG_IGN);
  InstallSignalHandlers();

  // Raw keys, but the terminal's signal keys stay on: Ctrl-\ is the
  // Ctrl-Break key; Ctrl-C and Ctrl-Z arrive as the characters 3 and 26.
  struct termios raw = saved_mode;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON | PARMRK);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  raw.c_lflag |= ISIG;
  raw.c_cflag |= CS8;
  raw.c_cc[VINTR] = _POSIX_VDISABLE;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VQUIT] = 0x1C;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(tty, TCSANOW, &raw) != 0) Refuse("cannot set up the terminal");

  StartScreen(ws.ws_row > kScreenRows);
}

void PlatformExit(uint8_t status) {
  FlushScreen();
  RestoreTerminal();
  exit(status);
}

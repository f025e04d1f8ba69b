// The console on a Linux terminal: /dev/tty in raw mode, an 80x25 model of
// the PC screen, and key sequences decoded into PC keystrokes.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "../console.h"
#include "../platform_console.h"
#include "cp437.h"
#include "key_decoder.h"
#include "os_break.h"
#include "screen_model.h"

namespace {

int tty = -1;
struct termios saved_mode;
bool mode_saved = false;
bool region_set = false;  // a scroll region of rows 1-25 on a taller terminal

ScreenModel screen;
KeyDecoder decoder;
uint16_t keys[128];
int keys_head = 0, keys_count = 0;

volatile sig_atomic_t break_requested = 0;
int break_pipe[2] = {-1, -1};

// Output of one call, written at once when the call ends.
char out[8192];
size_t out_len = 0;

constexpr int kEscTimeoutMs = 40;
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
// the program left it. Built without stdio: it also runs in signal handlers.
size_t RestoreSequence(char* buf) {
  size_t n = 0;
  if (!region_set) return 0;
  const char* reset = "\x1b[r\x1b[";
  while (*reset) buf[n++] = *reset++;
  const int values[2] = {screen.row, screen.column};
  for (int i = 0; i < 2; ++i) {
    const int v = values[i];
    if (v >= 10) buf[n++] = static_cast<char>('0' + v / 10);
    buf[n++] = static_cast<char>('0' + v % 10);
    buf[n++] = i == 0 ? ';' : 'H';
  }
  return n;
}

void RestoreTerminal() {
  if (tty < 0 || !mode_saved) return;
  mode_saved = false;  // once, whichever way out comes first
  char buf[32];
  WriteAll(tty, buf, RestoreSequence(buf));
  tcsetattr(tty, TCSADRAIN, &saved_mode);
}

// The OS-break handler writes to the terminal too: while a write is under
// way it only takes note, so it never cuts into an escape sequence.
volatile sig_atomic_t writing = 0;
volatile sig_atomic_t os_break_noted = 0;

void Flush() {
  if (out_len == 0) return;
  writing = 1;
  size_t done = 0;
  bool failed = false;
  while (done < out_len) {
    const ssize_t w = write(tty, out + done, out_len - done);
    if (w < 0 && errno == EINTR && !os_break_noted) continue;  // a blocked write gives way
    if (w <= 0) {
      failed = true;
      break;
    }
    done += static_cast<size_t>(w);
  }
  out_len = 0;
  writing = 0;
  if (failed || os_break_noted) OsBreakExit();  // the terminal is gone, or a signal came
}

void Put(const char* p, size_t n) {
  if (out_len + n > sizeof out) Flush();
  memcpy(out + out_len, p, n);
  out_len += n;
}

void Put(const char* s) { Put(s, strlen(s)); }

void PutCursorPosition() {
  char buf[16];
  const int length = snprintf(buf, sizeof buf, "\x1b[%d;%dH", screen.row, screen.column);
  Put(buf, static_cast<size_t>(length));
}

void PutGlyph(uint8_t byte) {
  char utf8[3];
  const int length = EncodeUtf8(Cp437Glyph(byte), utf8);
  Put(utf8, static_cast<size_t>(length));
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

const char* ProgramName() { return program_invocation_short_name; }

void Start() {
  tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    fprintf(stderr, "%s: cannot open the terminal /dev/tty: %s\n", ProgramName(), strerror(errno));
    exit(1);
  }
  struct winsize ws = {};
  if (ioctl(tty, TIOCGWINSZ, &ws) == 0 && ws.ws_col != 0 &&
      (ws.ws_col < kScreenColumns || ws.ws_row < kScreenRows)) {
    fprintf(stderr, "%s: needs a terminal of at least 80x25; this one is %dx%d\n", ProgramName(),
            ws.ws_col, ws.ws_row);
    exit(1);
  }
  if (pipe2(break_pipe, O_CLOEXEC | O_NONBLOCK) != 0 || tcgetattr(tty, &saved_mode) != 0) {
    fprintf(stderr, "%s: cannot set up the terminal: %s\n", ProgramName(), strerror(errno));
    exit(1);
  }
  mode_saved = true;
  // A library that ends the program with exit() (Xlib on a lost display
  // connection) still leaves the terminal as it was.
  atexit(RestoreTerminal);
  signal(SIGPIPE, SIG_IGN);

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnOsBreak;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sa.sa_handler = OnQuit;  // no SA_RESTART: a wait for keys wakes up
  sigaction(SIGQUIT, &sa, nullptr);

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
  if (tcsetattr(tty, TCSANOW, &raw) != 0) {
    fprintf(stderr, "%s: cannot set up the terminal: %s\n", ProgramName(), strerror(errno));
    exit(1);
  }

  ScreenClear(screen);
  DecoderReset(decoder);
  if (ws.ws_row > kScreenRows) {
    // Scrolling from row 25 moves rows 1-25 only; keep the cursor put.
    region_set = true;
    Put("\x1b"
        "7\x1b[1;25r\x1b"
        "8");
    Flush();
  }
}

void Queue(const uint16_t* k, int n) {
  for (int i = 0; i < n && keys_count < static_cast<int>(sizeof keys / sizeof keys[0]); ++i) {
    keys[(keys_head + keys_count) % (sizeof keys / sizeof keys[0])] = k[i];
    ++keys_count;
  }
}

}  // namespace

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

void PlatformClearScreen() {
  ScreenClear(screen);
  Put("\x1b[2J\x1b[H");
  Flush();
}

void PlatformMoveCursor(int column, int row) {
  if (column == screen.column && row == screen.row) return;
  ScreenMoveCursor(screen, column, row);
  PutCursorPosition();
  Flush();
}

void PlatformWriteScreen(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    switch (ScreenPutByte(screen, bytes[i])) {
      case ScreenStep::kNothing: break;
      case ScreenStep::kDrew: PutGlyph(bytes[i]); break;
      case ScreenStep::kDrewAndWrapped:
        // Terminals hold the cursor in column 80 until the next character;
        // CR LF wraps at once, scrolling the region from row 25.
        PutGlyph(bytes[i]);
        Put("\r\n");
        break;
      case ScreenStep::kCarriageReturn: Put("\r"); break;
      case ScreenStep::kLineFeed: Put("\n"); break;
      case ScreenStep::kBackspace: Put("\b"); break;
      case ScreenStep::kBell: Put("\a"); break;
    }
  }
  Flush();
}

bool PlatformReadKey(uint16_t& key) {
  for (;;) {
    // The break comes first: keys that arrived with it or after it must not
    // run ahead of it (an Enter typed just after Ctrl-\ would end a run).
    if (break_requested) return false;
    if (keys_count > 0) {
      key = keys[keys_head];
      keys_head = (keys_head + 1) % static_cast<int>(sizeof keys / sizeof keys[0]);
      --keys_count;
      return true;
    }
    struct pollfd fds[2] = {{tty, POLLIN, 0}, {break_pipe[0], POLLIN, 0}};
    const int ready = poll(fds, 2, DecoderPending(decoder) ? kEscTimeoutMs : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      OsBreakExit();
    }
    uint16_t decoded[kMaxKeysPerStep];
    if (ready == 0) {
      const int n = DecodeTimeout(decoder, decoded);
      Queue(decoded, n);
      continue;
    }
    if (fds[1].revents & POLLIN) {
      char drain[16];
      while (read(break_pipe[0], drain, sizeof drain) > 0) {
      }
      continue;
    }
    if (fds[0].revents & POLLIN) {
      // Few bytes at a time, so the key queue always has room for them.
      uint8_t buf[32];
      const ssize_t n = read(tty, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) OsBreakExit();  // end of input or a hang-up
      for (ssize_t i = 0; i < n; ++i) {
        const int count = DecodeByte(decoder, buf[i], decoded);
        Queue(decoded, count);
      }
      continue;
    }
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) OsBreakExit();
  }
}

bool PlatformBreakRequested() { return break_requested != 0; }

void PlatformDiscardKeys() {
  keys_count = 0;
  DecoderReset(decoder);
  tcflush(tty, TCIFLUSH);
}

void PlatformExit(uint8_t status) {
  Flush();
  RestoreTerminal();
  exit(status);
}

int main() {
  Start();
  ProgramMain();
  ExitProgram(0);
}

// The PC screen on the terminal: every byte goes through the 80x25 cell
// model by the one cursor rule and is mirrored to the terminal as its
// code page 437 glyph in UTF-8; each call ends in one write.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "../platform_console.h"
#include "cp437.h"
#include "os_break.h"
#include "terminal.h"

ScreenModel screen;

namespace {

// Output of one call, written at once when the call ends.
char out[8192];
size_t out_len = 0;
// Whether the terminal has a scroll region; a taller one without it gets
// the whole screen again instead of each line feed that scrolls it, which
// would move the cursor below row 25.
bool region_usable = true;
bool redraw_on_scroll = false;

void Put(const char* p, size_t n) {
  if (out_len + n > sizeof out) FlushScreen();
  memcpy(out + out_len, p, n);
  out_len += n;
}

void Put(const char* s) { Put(s, strlen(s)); }

void PutCursorPosition() {
  char buf[kCursorPositionMax];
  const size_t n = CursorPositionSequence(buf, screen.row, screen.column);
  Put(buf, n);
}

void PutGlyph(uint8_t byte) {
  char utf8[3];
  const int length = EncodeUtf8(Cp437Glyph(byte), utf8);
  Put(utf8, static_cast<size_t>(length));
}

// After a stop the terminal shows whatever the shell left: all of it again.
void PutWholeScreen() {
  Put("\x1b[H\x1b[2J");
  if (region_set) Put("\x1b[1;25r");
  char buf[kCursorPositionMax];
  for (int r = 1; r <= kScreenRows; ++r) {
    const size_t n = CursorPositionSequence(buf, r, 1);
    Put(buf, n);
    for (int c = 0; c < kScreenColumns; ++c) PutGlyph(screen.cell[r - 1][c]);
  }
  PutCursorPosition();
}

// text in lines of at most width columns, broken at spaces where it can
// be: the size, at the end, is always seen.
void PutWrapped(const char* text, size_t length, size_t width) {
  while (length > width) {
    size_t cut = width;  // the first character that does not fit
    while (cut > 0 && text[cut] != ' ') --cut;
    if (cut == 0) cut = width;  // a word longer than the line
    Put(text, cut);
    Put("\r\n");
    while (cut < length && text[cut] == ' ') ++cut;
    text += cut;
    length -= cut;
  }
  Put(text, length);
}

// After a resize (or a continue): the whole screen again on a terminal of
// 80x25 or more, else the line that says how large it must be.
void FitScreen() {
  resize_noted = 0;
  struct winsize ws = {};
  if (ioctl(tty, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return;  // no size known: as it was
  // What the call had for the terminal is in the model: drawn from there.
  out_len = 0;
  too_small = ws.ws_col < kScreenColumns || ws.ws_row < kScreenRows;
  if (!too_small) {
    if (ws.ws_row > kScreenRows && region_usable)
      region_set = true;  // terminals drop it on a resize
    redraw_on_scroll = ws.ws_row > kScreenRows && !region_usable;
    redraw_requested = 1;
    return;
  }
  char line[80];
  const int n = snprintf(line, sizeof line, "The terminal must be at least 80x25; it is %dx%d.",
                         ws.ws_col, ws.ws_row);
  // A terminal without a scroll region is sent none to reset.
  Put(region_usable ? "\x1b[r\x1b[H\x1b[2J" : "\x1b[H\x1b[2J");
  region_set = false;  // left: the way out must not home the cursor
  PutWrapped(line, static_cast<size_t>(n), ws.ws_col);
}

}  // namespace

void StartScreen(bool taller, bool with_region) {
  ScreenClear(screen);
  region_usable = with_region;
  redraw_on_scroll = taller && !with_region;
  if (!taller || !with_region) return;
  // Scrolling from row 25 moves rows 1-25 only; keep the cursor put.
  region_set = true;
  Put("\x1b"
      "7\x1b[1;25r\x1b"
      "8");
  FlushScreen();
}

void FlushScreen() {
  if (resize_noted)
    FitScreen();
  else if (too_small)
    out_len = 0;  // the model holds it
  if (redraw_requested && !too_small) {
    redraw_requested = 0;
    out_len = 0;  // the model already holds what it would have drawn
    PutWholeScreen();
  }
  if (out_len == 0) return;
  writing = 1;
  size_t done = 0;
  bool failed = false;
  // An OS break or a stop that comes meanwhile waits for the end of the
  // write (or of the part a signal cut short), never cuts into a sequence.
  while (done < out_len && !os_break_noted) {
    const ssize_t w = write(tty, out + done, out_len - done);
    // A stop for a write from the background: it never takes place there,
    // and the screen is drawn again from the model after the stop.
    if (w < 0 && errno == EINTR && stop_noted) break;
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      failed = true;
      break;
    }
    done += static_cast<size_t>(w);
  }
  out_len = 0;
  writing = 0;
  if (failed || os_break_noted) OsBreakExit();  // the terminal is gone, or a signal came
  if (stop_noted) {
    const int signal = stop_noted;
    stop_noted = 0;
    raise(signal);
  }
}

void PlatformClearScreen() {
  ScreenClear(screen);
  Put("\x1b[2J\x1b[H");
  FlushScreen();
}

void PlatformMoveCursor(int column, int row) {
  if (column == screen.column && row == screen.row) return;
  ScreenMoveCursor(screen, column, row);
  PutCursorPosition();
  FlushScreen();
}

void PlatformWriteScreen(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const CursorStep step = ScreenPutByte(screen, bytes[i]);
    switch (step.effect) {
      case ByteEffect::kNothing: break;
      case ByteEffect::kDraw:
        PutGlyph(bytes[i]);
        // Terminals hold the cursor in column 80 until the next character;
        // CR LF wraps at once, scrolling the region from row 25.
        if (step.wrapped) Put("\r\n");
        break;
      case ByteEffect::kCarriageReturn: Put("\r"); break;
      case ByteEffect::kLineFeed: Put("\n"); break;
      case ByteEffect::kBackspace: Put("\b"); break;
      case ByteEffect::kBell: Put("\a"); break;
    }
    if (step.scrolled && redraw_on_scroll) redraw_requested = 1;
  }
  FlushScreen();
}

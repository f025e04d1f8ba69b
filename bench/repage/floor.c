/* The floor under repage: the work a run of it must do and nothing else,
   in plain C, so that the benchmark can tell what repage costs beyond it.
     - NIMBO.DOC read in 128-byte reads; lines 4 to 63 of every 66-line
       page written to NIMBO.60, each with CR LF, in 128-byte writes (the
       last, partial block at the end);
     - the terminal gets the bytes repage writes there, one write per
       message, as each message must reach the screen at once: the
       introduction, the echo of the answer, and per full page the count
       that backs up over the last one;
     - repage's line rules: a line ends at CR, CR LF or LF, the document at
       its end or at a Ctrl-Z, a line keeps its first 255 characters.
   No terminal modes, no signals, no file checks beyond stopping on a
   failure: what is left of repage's run is its own cost. The answer is
   taken as typed (the benchmark types "y" and Enter). */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kBlock = 128, kPageLines = 66, kFirstCopied = 4, kLastCopied = 63, kKept = 255 };
enum { kCr = 13, kLf = 10, kCtrlZ = 26 };

static int tty;

static void Fail(const char* what) {
  perror(what);
  exit(1);
}

static void Show(const void* bytes, size_t count) {
  if (write(tty, bytes, count) != (ssize_t)count) Fail("/dev/tty");
}

static void Say(const char* text) { Show(text, strlen(text)); }

static int output;
static uint8_t block[kBlock];
static size_t used;

static void Put(const uint8_t* bytes, size_t count) {
  while (count > 0) {
    size_t room = kBlock - used;
    if (room > count) room = count;
    memcpy(block + used, bytes, room);
    used += room;
    bytes += room;
    count -= room;
    if (used == kBlock) {
      if (write(output, block, kBlock) != kBlock) Fail("NIMBO.60");
      used = 0;
    }
  }
}

static unsigned long pages;
static int shown = 9; /* characters the last count took on the screen */

static void ShowCount(void) {
  char text[64];
  memset(text, 8, (size_t)shown);
  const int n = sprintf(text + shown, "%3lu of 42", pages);
  Show(text, (size_t)(shown + n));
  shown = n;
}

static int page_line = 1;

static void EndLine(void) {
  if (page_line >= kFirstCopied && page_line <= kLastCopied) Put((const uint8_t*)"\r\n", 2);
  if (page_line < kPageLines) {
    ++page_line;
    return;
  }
  page_line = 1;
  ++pages;
  ShowCount();
}

/* The first CR, LF or Ctrl-Z at or after p, or end: eight bytes at a time,
   the lowest byte below 1Bh of a word found by its flag bit. */
static const uint8_t* FindStop(const uint8_t* p, const uint8_t* end) {
  for (;;) {
    while (end - p >= 8) {
      uint64_t w;
      memcpy(&w, p, 8);
      const uint64_t below = (w - 0x1B1B1B1B1B1B1B1Bull) & ~w & 0x8080808080808080ull;
      if (below != 0) {
        p += __builtin_ctzll(below) / 8;
        break;
      }
      p += 8;
    }
    while (p != end && *p > kCtrlZ) ++p;
    if (p == end || *p == kCr || *p == kLf || *p == kCtrlZ) return p;
    ++p;
  }
}

static void Copy(int input) {
  size_t length = 0; /* characters of the line so far, kept or not */
  int after_cr = 0;  /* the last block ended in a CR: a LF next is its end */
  uint8_t in[kBlock];
  for (;;) {
    const ssize_t got = read(input, in, kBlock);
    if (got < 0) Fail("NIMBO.DOC");
    if (got == 0) break;
    const uint8_t* p = in;
    const uint8_t* const end = in + got;
    if (after_cr && *p == kLf) ++p;
    after_cr = 0;
    while (p < end) {
      const uint8_t* const stop = FindStop(p, end);
      if (page_line >= kFirstCopied && page_line <= kLastCopied && length < kKept) {
        size_t keep = (size_t)(stop - p);
        if (keep > kKept - length) keep = kKept - length;
        Put(p, keep);
      }
      length += (size_t)(stop - p);
      if (stop == end) break;
      if (*stop == kCtrlZ) {
        if (length > 0) EndLine();
        return;
      }
      EndLine();
      length = 0;
      p = stop + 1;
      if (*stop == kCr) {
        if (p == end)
          after_cr = 1;
        else if (*p == kLf)
          ++p;
      }
    }
  }
  if (length > 0) EndLine();
}

/* floor PROMPT DONE INTRODUCTION-LINE...: repage's texts, which the
   benchmark takes from the tests' expected screens. */
int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: floor PROMPT DONE INTRODUCTION-LINE...\n", stderr);
    return 2;
  }
  tty = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (tty < 0) Fail("/dev/tty");
  Say("\x1b[2J\x1b[H");
  Say("\r\n");
  for (int i = 3; i < argc; ++i) {
    Say(argv[i]);
    Say("\r\n");
  }
  Say("\r\n");
  Say(argv[1]);
  char answer[32];
  const ssize_t typed = read(tty, answer, sizeof answer);
  if (typed < 1 || (answer[0] != 'y' && answer[0] != 'Y')) Fail("answer");
  const char* const enter = memchr(answer, '\r', (size_t)typed);
  Show(answer, enter != NULL ? (size_t)(enter - answer) : (size_t)typed);
  Say("\r\n");
  Say("\r\n");

  const int input = open("NIMBO.DOC", O_RDONLY);
  if (input < 0) Fail("NIMBO.DOC");
  output = open("NIMBO.60", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (output < 0) Fail("NIMBO.60");
  Say("Pages processed:         ");
  Copy(input);
  Say(argv[2]);
  Say("\r\n");
  Say("\r\n");
  if (used > 0 && write(output, block, used) != (ssize_t)used) Fail("NIMBO.60");
  if (close(input) != 0 || close(output) != 0) Fail("close");
  return 0;
}

// PC keystrokes from the terminal: bytes read from /dev/tty, decoded into
// BIOS keyboard words and queued; a wait for keys also wakes for the
// Ctrl-Break key, which beats every key queued with or after it.
#include <errno.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "../platform_console.h"
#include "key_decoder.h"
#include "os_break.h"
#include "terminal.h"

namespace {

constexpr int kEscTimeoutMs = 40;

KeyDecoder decoder;
uint16_t keys[128];
constexpr int kQueueSize = sizeof keys / sizeof keys[0];
int keys_head = 0, keys_count = 0;

void Queue(const uint16_t* k, int n) {
  for (int i = 0; i < n && keys_count < kQueueSize; ++i) {
    keys[(keys_head + keys_count) % kQueueSize] = k[i];
    ++keys_count;
  }
}

}  // namespace

bool PlatformReadKey(uint16_t& key) {
  for (;;) {
    // The break comes first: keys that arrived with it or after it must not
    // run ahead of it (an Enter typed just after Ctrl-\ would end a run).
    if (break_requested) return false;
    FlushScreen();  // after a stop, the screen is drawn again before the wait
    if (keys_count > 0) {
      key = keys[keys_head];
      keys_head = (keys_head + 1) % kQueueSize;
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
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;  // back to the poll
      if (n <= 0) OsBreakExit();                                   // end of input or a hang-up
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
  // Keys the terminal still holds; one that is gone is found by the next write.
  if (tcflush(tty, TCIFLUSH) != 0 && errno != EINTR) OsBreakExit();
}

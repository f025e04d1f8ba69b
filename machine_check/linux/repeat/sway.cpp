// sway and other i3-IPC compositors: a RUN_COMMAND message on SWAYSOCK.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../session/local_socket.h"
#include "repeat.h"

namespace {

constexpr char kMagic[] = "i3-ipc";
constexpr size_t kMagicSize = 6;
constexpr size_t kHeaderSize = kMagicSize + 8;  // magic, payload length, type
constexpr uint32_t kRunCommand = 0;

// The reply carries no terminating NUL, so the search is bounded by size; a word longer than the
// text is never found.
bool Contains(const char* text, size_t size, const char* word) {
  const size_t n = strlen(word);
  for (size_t i = 0; i + n <= size; ++i)
    if (memcmp(text + i, word, n) == 0) return true;
  return false;
}

}  // namespace

bool SetSwayRepeat(const RepeatSetting& setting, RepeatSession&) {
  // One deadline covers the send and both receives together.
  const int64_t deadline = ConversationDeadline();
  const int fd = ConnectLocal(getenv("SWAYSOCK"));
  if (fd < 0) return false;
  // Two commands in one message; sway takes whole characters per second.
  char message[160];
  // The text goes in behind the 14 header bytes first, because the header needs its length; the
  // NUL snprintf adds is not sent.
  const int length = snprintf(message + kHeaderSize, sizeof message - kHeaderSize,
                              "input type:keyboard repeat_delay %d; "
                              "input type:keyboard repeat_rate %d",
                              setting.delay_ms, WholeRate(setting));
  memcpy(message, kMagic, kMagicSize);
  const uint32_t header[2] = {static_cast<uint32_t>(length), kRunCommand};  // host byte order
  memcpy(message + kMagicSize, header, sizeof header);
  bool done = false;
  char reply[256];
  if (SendAll(fd, message, kHeaderSize + static_cast<size_t>(length), deadline) &&
      ReceiveAll(fd, reply, kHeaderSize, deadline) && memcmp(reply, kMagic, kMagicSize) == 0) {
    // Copied out because the two numbers start at byte 6 of the reply, which is not aligned for
    // uint32_t.
    uint32_t answer[2];
    memcpy(answer, reply + kMagicSize, sizeof answer);
    // [{"success": true}, {"success": true}]
    size_t size = answer[0] < sizeof reply ? answer[0] : sizeof reply;
    // Each command is answered with its own success entry, so a single false fails the whole
    // setting, and a reply without any true, such as an empty one, counts as refused.
    if (answer[1] == kRunCommand && ReceiveAll(fd, reply, size, deadline))
      done = Contains(reply, size, "true") && !Contains(reply, size, "false");
  }
  close(fd);
  return done;
}

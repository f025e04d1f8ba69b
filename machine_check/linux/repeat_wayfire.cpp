// wayfire 0.9 and later: "wayfire/set-config-options" on its IPC socket
// (WAYFIRE_SOCKET), a JSON message after its length in four bytes of the
// host's order; wayfire answers {"result": "ok"} or {"error": ...}.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "local_socket.h"
#include "repeat_services.h"

bool SetWayfireRepeat(const RepeatSetting& setting) {
  const int64_t deadline = ConversationDeadline();
  const int fd = ConnectLocal(getenv("WAYFIRE_SOCKET"));
  if (fd < 0) return false;
  char message[256];
  // Whole characters per second: its option is an integer.
  const int length = snprintf(message + 4, sizeof message - 4,
                              "{\"method\":\"wayfire/set-config-options\",\"data\":"
                              "{\"input/kb_repeat_delay\":%d,\"input/kb_repeat_rate\":%d}}",
                              setting.delay_ms, WholeRate(setting));
  const uint32_t size = static_cast<uint32_t>(length);
  memcpy(message, &size, 4);
  bool done = false;
  uint32_t answer_size = 0;
  char answer[128];
  if (SendAll(fd, message, 4 + size, deadline) && ReceiveAll(fd, &answer_size, 4, deadline) &&
      answer_size < sizeof answer && ReceiveAll(fd, answer, answer_size, deadline)) {
    answer[answer_size] = '\0';
    // The whole answer, spaced as wayfire's JSON writer may space it.
    char compact[sizeof answer];
    size_t n = 0;
    for (size_t i = 0; i < answer_size; ++i)
      if (answer[i] != ' ' && answer[i] != '\n' && answer[i] != '\t') compact[n++] = answer[i];
    compact[n] = '\0';
    done = strcmp(compact, "{\"result\":\"ok\"}") == 0;
  }
  close(fd);
  return done;
}

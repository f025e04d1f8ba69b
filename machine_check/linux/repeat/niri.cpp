// niri: repeat-delay and repeat-rate in input { keyboard { } } of its KDL
// configuration, which niri reads again when the file changes; then the
// LoadConfigFile action on its IPC socket (NIRI_SOCKET, one JSON line each
// way) so that it does so at once. niri takes whole characters per second.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../session/local_socket.h"
#include "../session/paths.h"
#include "../session/settings_file.h"
#include "file_edits.h"
#include "repeat.h"

namespace {

// niri's own file: NIRI_CONFIG, or niri/config.kdl in the user's config.
bool ConfigPath(char* out, size_t size) {
  const char* explicit_path = getenv("NIRI_CONFIG");
  if (explicit_path != nullptr && explicit_path[0] != '\0') {
    const size_t n = strlen(explicit_path);
    if (explicit_path[0] != '/' || n >= size) return false;
    memcpy(out, explicit_path, n + 1);
    return true;
  }
  return UserConfigPath(out, size, "niri/config.kdl");
}

// One request, one JSON line back: true for an answer that begins with
// one of the prefixes.
bool Ask(int fd, const char* request, const char* ok, const char* also, int64_t deadline) {
  if (!SendAll(fd, request, strlen(request), deadline)) return false;
  char reply[512] = "";
  size_t got = 0;
  while (memchr(reply, '\n', got) == nullptr) {
    if (got == sizeof reply) return false;
    const ssize_t n = ReceiveSome(fd, reply + got, sizeof reply - got, deadline);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  const auto starts = [&](const char* prefix) {
    return prefix != nullptr && got >= strlen(prefix) && memcmp(reply, prefix, strlen(prefix)) == 0;
  };
  return starts(ok) || starts(also);
}

}  // namespace

bool SetNiriRepeat(const RepeatSetting& setting, RepeatSession&) {
  const int64_t deadline = ConversationDeadline();
  // niri answers on its socket before its file is touched.
  const int fd = ConnectLocal(getenv("NIRI_SOCKET"));
  if (fd < 0) return false;
  if (!Ask(fd, "\"Version\"\n", "{\"Ok\":{\"Version\":", nullptr, deadline)) {
    close(fd);
    return false;
  }
  char path[kMaxPath];
  bool done = false;
  if (ConfigPath(path, sizeof path)) {
    // niri makes its own file at its first start. Then read at once; a niri
    // without the action (an error) reads the change when its file watcher
    // sees it.
    done = RewriteWithWholeRepeat(path, PlanNiriConfig, setting, nullptr) &&
           Ask(fd, "{\"Action\":{\"LoadConfigFile\":{}}}\n", "{\"Ok\":\"Handled\"}",
               "{\"Err\":", deadline);
  }
  close(fd);
  return done;
}

// Hyprland: "keyword" requests on its request socket, one per connection;
// the compositor answers "ok" and closes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../session/local_socket.h"
#include "../session/paths.h"
#include "repeat.h"

namespace {

// $XDG_RUNTIME_DIR/hypr/SIGNATURE/.socket.sock, or /tmp/hypr/... before
// Hyprland 0.40; the first that accepts.
int ConnectHyprland() {
  const char* signature = getenv("HYPRLAND_INSTANCE_SIGNATURE");
  if (signature == nullptr || signature[0] == '\0' || strchr(signature, '/') != nullptr) return -1;
  char path[kMaxPath];
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] != '\0') {
    const int n = snprintf(path, sizeof path, "%s/hypr/%s/.socket.sock", runtime, signature);
    if (n > 0 && static_cast<size_t>(n) < sizeof path) {
      const int fd = ConnectLocal(path);
      if (fd >= 0) return fd;
    }
  }
  const int n = snprintf(path, sizeof path, "/tmp/hypr/%s/.socket.sock", signature);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path) return -1;
  return ConnectLocal(path);
}

// One request, one connection, one deadline: a Hyprland that does not
// answer costs one deadline, not one per request.
bool Keyword(const char* option, int value) {
  const int64_t deadline = ConversationDeadline();
  const int fd = ConnectHyprland();
  if (fd < 0) return false;
  char request[64];
  const int length = snprintf(request, sizeof request, "keyword %s %d", option, value);
  char reply[2];
  const bool done = SendAll(fd, request, static_cast<size_t>(length), deadline) &&
                    ReceiveAll(fd, reply, sizeof reply, deadline) && memcmp(reply, "ok", 2) == 0;
  close(fd);
  return done;
}

}  // namespace

bool SetHyprlandRepeat(const RepeatSetting& setting, RepeatSession&) {
  return Keyword("input:repeat_delay", setting.delay_ms) &&
         Keyword("input:repeat_rate", WholeRate(setting));
}

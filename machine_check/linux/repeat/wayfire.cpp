// wayfire 0.9 and later: "wayfire/set-config-options" on its IPC socket
// (WAYFIRE_SOCKET), a JSON message after its length in four bytes of the
// host's order; wayfire answers {"result": "ok"} or {"error": ...}.
// wayfire 0.7 and 0.8 have no such socket but watch their configuration
// file (WAYFIRE_CONFIG_FILE, which wayfire sets for everything it starts)
// and read it again when it changes: its [input] section is rewritten
// there. wayfire says nothing back about a file, so the file holding our
// values is all that can be confirmed.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../session/local_socket.h"
#include "../session/paths.h"
#include "../session/wayland_client.h"
#include "file_edits.h"
#include "repeat.h"

namespace {

bool SetByIpc(const RepeatSetting& setting) {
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

// The compositor on WAYLAND_DISPLAY is a wayfire of this user's: a
// WAYFIRE_CONFIG_FILE inherited into another compositor's session names a
// file no one is watching.
bool CompositorIsWayfire() {
  pid_t pid = 0;
  const int pidfd = WaylandCompositorPidfd("wayfire", &pid);
  if (pidfd < 0) return false;
  close(pidfd);
  return true;
}

constexpr int kTouchAgainMs = 15;

// wayfire watches the file it read for changes, and sets its watches again
// after every event: a watch set again after the new file was renamed into
// place, but before that file changed, sees nothing. A change of size to
// the size it has (no byte changed) is a change that watch sees, as is the
// end of the old file's watch.
bool Touch(const char* path) {
  const int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool touched = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                       ftruncate(fd, st.st_size) == 0;
  close(fd);
  return touched;
}

bool SetByFile(const RepeatSetting& setting) {
  const char* path = getenv("WAYFIRE_CONFIG_FILE");
  // A relative name is wayfire's own working directory's, not ours.
  if (path == nullptr || path[0] != '/' || !CompositorIsWayfire()) return false;
  // wayfire without a file of the user's reads its defaults; a file made
  // now would not be noticed until the next change of its directory.
  if (!RewriteWithWholeRepeat(path, PlanWayfireIni, setting, nullptr)) return false;
  // Once at once, and once after wayfire has had time to set its watches again.
  Touch(path);
  usleep(kTouchAgainMs * 1000);
  Touch(path);
  return true;
}

}  // namespace

bool SetWayfireRepeat(const RepeatSetting& setting, RepeatSession&) {
  return SetByIpc(setting) || SetByFile(setting);
}

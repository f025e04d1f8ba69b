// labwc: <keyboard><repeatRate> and <repeatDelay> in the user's rc.xml,
// which labwc reads again on SIGHUP (every release; "labwc --reconfigure",
// from 0.6.0 on, sends the same to LABWC_PID). labwc takes whole characters
// per second and reads its first configuration directory that exists: the
// user's own is written only when it is the one labwc reads. The compositor
// is the process behind WAYLAND_DISPLAY (labwc before 0.6.0 sets no
// LABWC_PID), held by a pidfd from the check to the signal.
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
extern "C" {  // glibc 2.36 declares these for C alone
#include <sys/pidfd.h>
}

#include "../session/paths.h"
#include "../session/wayland_client.h"
#include "file_edits.h"
#include "repeat.h"

namespace {

// The user's rc.xml when its directory is the one labwc reads: labwc takes
// the first of $XDG_CONFIG_HOME/labwc, ~/.config/labwc and the system's
// that exists.
bool ConfigPath(char* out, size_t size) {
  const char* config = getenv("XDG_CONFIG_HOME");
  // labwc splits XDG_CONFIG_HOME at colons: one directory only here.
  if (config != nullptr && config[0] != '\0' &&
      (config[0] != '/' || strchr(config, ':') != nullptr))
    return false;
  char dir[kMaxPath];
  struct stat st;
  if (config != nullptr && config[0] != '\0' && JoinPath(dir, sizeof dir, config, "labwc") &&
      stat(dir, &st) == 0)
    return S_ISDIR(st.st_mode) && JoinPath(out, size, dir, "rc.xml");
  return JoinPath(dir, sizeof dir, getenv("HOME"), ".config/labwc") && stat(dir, &st) == 0 &&
         S_ISDIR(st.st_mode) && JoinPath(out, size, dir, "rc.xml");
}

// The labwc behind WAYLAND_DISPLAY, a pidfd of it; LABWC_PID, where it is
// set, must name the same process.
int LabwcPidfd() {
  pid_t pid = 0;
  const int pidfd = WaylandCompositorPidfd("labwc", &pid);
  const char* text = getenv("LABWC_PID");
  if (pidfd < 0 || text == nullptr || text[0] == '\0') return pidfd;
  char* rest = nullptr;
  const long named = strtol(text, &rest, 10);
  if (*rest == '\0' && named == pid) return pidfd;
  close(pidfd);
  return -1;
}

}  // namespace

bool SetLabwcRepeat(const RepeatSetting& setting, RepeatSession&) {
  char path[kMaxPath];
  if (!ConfigPath(path, sizeof path)) return false;
  const int pidfd = LabwcPidfd();
  if (pidfd < 0) return false;
  static const char kFresh[] = "<?xml version=\"1.0\"?>\n<labwc_config>\n</labwc_config>\n";
  // A labwc that has ended meanwhile is told nothing: its number may be another's by now.
  const bool done = RewriteWithWholeRepeat(path, PlanLabwcRcXml, setting, kFresh) &&
                    pidfd_send_signal(pidfd, SIGHUP, nullptr, 0) == 0;
  close(pidfd);
  return done;
}

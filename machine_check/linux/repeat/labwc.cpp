// labwc: <keyboard><repeatRate> and <repeatDelay> in the user's rc.xml,
// which labwc reads again on SIGHUP (what "labwc --reconfigure" sends to
// LABWC_PID). labwc takes whole characters per second and reads its first
// configuration directory that exists: the user's own is written only when
// it is the one labwc reads.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../session/paths.h"
#include "../session/settings_file.h"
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

bool EditRcXml(const char* old_bytes, size_t old_size, bool exists, SettingsText& out,
               void* context) {
  static const char kFresh[] = "<?xml version=\"1.0\"?>\n<labwc_config>\n</labwc_config>\n";
  const RepeatText& values = *static_cast<const RepeatText*>(context);
  return exists ? EditSettings(PlanLabwcRcXml, old_bytes, old_size, values, out)
                : EditSettings(PlanLabwcRcXml, kFresh, sizeof kFresh - 1, values, out);
}

// LABWC_PID names a labwc of this user's.
pid_t LabwcPid() {
  const char* text = getenv("LABWC_PID");
  if (text == nullptr || text[0] == '\0') return 0;
  char* rest = nullptr;
  const long pid = strtol(text, &rest, 10);
  if (*rest != '\0' || pid <= 1 || pid > 0x3FFFFFFF) return 0;
  char name[32];
  uid_t owner = 0;
  const bool named = ReadProcessName(static_cast<pid_t>(pid), name, sizeof name, &owner) &&
                     strcmp(name, "labwc") == 0;
  return named && owner == geteuid() ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

bool SetLabwcRepeat(const RepeatSetting& setting, RepeatSession&) {
  const pid_t pid = LabwcPid();
  char path[kMaxPath];
  if (pid == 0 || !ConfigPath(path, sizeof path)) return false;
  char rate[16], delay[16];
  snprintf(rate, sizeof rate, "%d", WholeRate(setting));
  snprintf(delay, sizeof delay, "%d", setting.delay_ms);
  RepeatText values = {delay, rate};
  SettingsRewrite rewrite;
  rewrite.path = path;
  rewrite.edit = EditRcXml;
  rewrite.context = &values;
  rewrite.new_mode = 0644;
  return RewriteSettingsFile(rewrite) && kill(pid, SIGHUP) == 0;
}

// KDE Plasma (KWin): the Keyboard group of kcminputrc, then KConfig's
// change notification, on which KWin's config watcher reads the group again
// and passes the rate on to Wayland clients. KDE's own writer, kwriteconfig6
// or kwriteconfig5, writes the file where it is installed (a child with a
// deadline); elsewhere (KWin alone, as some distributions package it) the
// file is changed here as KConfig changes it: under its lock file, replaced
// atomically, every other byte kept, never where KConfig would not write
// (a group, key or file marked [$i], here or in the system's kcminputrc).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "../../../console/linux/retry.h"
#include "../session/child_process.h"
#include "../session/deadline.h"
#include "../session/paths.h"
#include "../session/session_bus.h"
#include "../session/settings_file.h"
#include "file_edits.h"
#include "repeat.h"

namespace {

constexpr char kGroup[] = "Keyboard";
constexpr int kKeys = 3;
// In the order KConfig writes a group's keys.
const char* const kKeyNames[kKeys] = {"KeyRepeat", "RepeatDelay", "RepeatRate"};

bool Edit(const char* in, size_t size, const char* const values[kKeys], SettingsText& out) {
  return EditSettings(PlanKcminputrc, in, size, {values[1], values[2]}, out);
}

bool EditConfig(const char* old_bytes, size_t old_size, bool, SettingsText& out, void* values) {
  return Edit(old_bytes, old_size, static_cast<const char* const*>(values), out);
}

bool WriteConfig(const char* const values[kKeys]) {
  char path[kMaxPath];
  if (!UserConfigPath(path, sizeof path, "kcminputrc")) return false;
  SettingsRewrite rewrite;
  rewrite.path = path;
  rewrite.edit = EditConfig;
  rewrite.context = const_cast<const char**>(values);
  rewrite.growth = 256;
  rewrite.lock = true;
  return RewriteSettingsFile(rewrite);
}

// The system's kcminputrc files under $XDG_CONFIG_DIRS (/etc/xdg): one that
// marks the file, the group or one of our keys [$i] wins over the user's.
bool SystemImmutable(const char* const values[kKeys]) {
  const char* dirs = getenv("XDG_CONFIG_DIRS");
  if (dirs == nullptr || dirs[0] == '\0') dirs = "/etc/xdg";
  char path[kMaxPath];
  for (const char* list = dirs; NextInList(&list, "kcminputrc", path, sizeof path);) {
    char* bytes = nullptr;
    size_t size = 0;
    bool exists = false;
    const bool read = ReadSettingsFile(path, &bytes, &size, &exists);
    bool immutable = exists && !read;  // one that cannot be read: in doubt
    if (read) {
      char* scratch = static_cast<char*>(malloc(size + 256));
      SettingsText out = {scratch, 0, size + 256};
      immutable = scratch == nullptr || !Edit(bytes, size, values, out);
      free(scratch);
    }
    free(bytes);
    if (immutable) return true;
  }
  return false;
}

// The user's kcminputrc passes every check of a rewrite and KConfig would
// change it: nothing is written here, KConfig's own writer does it.
bool Inspect(const char* old_bytes, size_t old_size, bool, SettingsText& out, void* context) {
  bool& writable = *static_cast<bool*>(static_cast<void**>(context)[1]);
  writable = Edit(old_bytes, old_size,
                  static_cast<const char* const*>(static_cast<void**>(context)[0]), out);
  return false;
}

bool MayWrite(const char* const values[kKeys]) {
  char path[kMaxPath];
  if (!UserConfigPath(path, sizeof path, "kcminputrc")) return false;
  bool writable = false;
  void* context[2] = {const_cast<const char**>(values), &writable};
  SettingsRewrite inspect;
  inspect.path = path;
  inspect.edit = Inspect;
  inspect.context = context;
  inspect.growth = 256;
  RewriteSettingsFile(inspect);
  return writable;
}

// kwriteconfig takes one key a run (about 12 ms each); the change signal
// is sent afterwards, once, from here: kwriteconfig5 as Debian 12 ships it
// has no --notify.
constexpr int kKWriteConfigMs = 1000;

bool WriteWithKConfig(const char* program, const char* const values[kKeys]) {
  for (int k = 0; k < kKeys; ++k) {
    const char* const argv[] = {program, "--file",     "kcminputrc", "--group", kGroup,
                                "--key", kKeyNames[k], values[k],    nullptr};
    if (!RunProgram(argv, NowMs() + kKWriteConfigMs)) return false;
  }
  return true;
}

// org.kde.kconfig.notify ConfigChanged on /kcminputrc, its argument the
// changed keys of each group: a{saay}.
bool Notify(SessionBus& bus) {
  BusBody body;
  const BodyArray groups = BodyBeginArray(body, 8);
  BodyAlign(body, 8);
  BodyString(body, kGroup);
  const BodyArray keys = BodyBeginArray(body, 4);
  for (int k = 0; k < kKeys; ++k) {
    const BodyArray name = BodyBeginArray(body, 1);
    BodyBytes(body, kKeyNames[k], strlen(kKeyNames[k]));  // no terminating nul
    BodyEndArray(body, name);
  }
  BodyEndArray(body, keys);
  BodyEndArray(body, groups);
  return BusSignal(bus, "/kcminputrc", "org.kde.kconfig.notify", "ConfigChanged", "a{saay}", body);
}

}  // namespace

bool SetKdeRepeat(const RepeatSetting& setting, RepeatSession& session) {
  SessionBus* bus = SessionBusOf(session);
  if (bus == nullptr) return false;
  char delay[16], rate[16];
  snprintf(delay, sizeof delay, "%d", setting.delay_ms);
  FormatRate(setting, rate);
  const char* const values[kKeys] = {"repeat", delay, rate};
  if (SystemImmutable(values)) return false;
  char program[kMaxPath];
  if (FindProgram("kwriteconfig6", program, sizeof program) ||
      FindProgram("kwriteconfig5", program, sizeof program))
    return MayWrite(values) && WriteWithKConfig(program, values) && Notify(*bus);
  return WriteConfig(values) && Notify(*bus);
}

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
#include "repeat.h"

namespace {

constexpr char kGroup[] = "Keyboard";
constexpr int kKeys = 3;
// In the order KConfig writes a group's keys.
const char* const kKeyNames[kKeys] = {"KeyRepeat", "RepeatDelay", "RepeatRate"};

using Text = SettingsText;

bool Append(Text& t, const char* data, size_t size) { return SettingsAppend(t, data, size); }

bool AppendEntry(Text& t, const char* key, const char* value) {
  return Append(t, key, strlen(key)) && Append(t, "=", 1) && Append(t, value, strlen(value)) &&
         Append(t, "\n", 1);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Whether a header line names the group as KConfig reads it: "[Keyboard]",
// with at most the flag [$i] after it (immutable then set); "[Keyboard][Layout]"
// is a group of its own.
bool HeaderNames(const char* line, size_t length, const char* group, bool& immutable) {
  size_t i = 0;
  while (i < length && IsBlank(line[i])) ++i;
  const size_t n = strlen(group);
  if (i + n + 2 > length || line[i] != '[' || memcmp(line + i + 1, group, n) != 0 ||
      line[i + 1 + n] != ']')
    return false;
  size_t j = i + n + 2;
  immutable = j + 4 <= length && memcmp(line + j, "[$i]", 4) == 0;
  if (immutable) j += 4;
  while (j < length && IsBlank(line[j])) ++j;
  return j == length;
}

// KConfig's mark of a whole file that may not be changed: "[$i]" alone.
bool FileImmutable(const char* line, size_t length) {
  size_t i = 0;
  while (i < length && IsBlank(line[i])) ++i;
  if (i + 4 > length || memcmp(line + i, "[$i]", 4) != 0) return false;
  for (i += 4; i < length; ++i)
    if (!IsBlank(line[i])) return false;
  return true;
}

bool IsHeader(const char* line, size_t length) {
  size_t i = 0;
  while (i < length && IsBlank(line[i])) ++i;
  return i < length && line[i] == '[';
}

// Which of our keys an entry line sets ("RepeatRate=25", "RepeatRate[$i] = 25"),
// or -1; immutable when it carries KConfig's [$i] flag.
int EntryKey(const char* line, size_t length, bool& immutable) {
  size_t i = 0;
  while (i < length && IsBlank(line[i])) ++i;
  for (int k = 0; k < kKeys; ++k) {
    const size_t n = strlen(kKeyNames[k]);
    if (length - i < n || memcmp(line + i, kKeyNames[k], n) != 0) continue;
    size_t j = i + n;
    bool flagged = false;
    while (j < length && line[j] == '[') {
      const void* close = memchr(line + j, ']', length - j);
      if (close == nullptr) break;
      const size_t end = static_cast<size_t>(static_cast<const char*>(close) - line);
      if (j + 1 < end && line[j + 1] == '$' && memchr(line + j, 'i', end - j) != nullptr)
        flagged = true;
      j = end + 1;
    }
    while (j < length && IsBlank(line[j])) ++j;
    if (j < length && line[j] == '=') {
      immutable = flagged;
      return k;
    }
  }
  return -1;
}

// The file with our three keys set wherever the Keyboard group sets them,
// those it lacks added at the end of its first appearance, every other
// line as it was; false if the group or one of the keys is immutable.
bool Edit(const char* in, size_t size, const char* const values[kKeys], Text& out) {
  bool in_group = false, in_first = false, group_seen = false, immutable = false;
  bool written[kKeys] = {};
  size_t insert_at = 0;  // after the group's last entry
  for (size_t at = 0; at < size;) {
    const char* line = in + at;
    const char* nl = static_cast<const char*>(memchr(line, '\n', size - at));
    const size_t length = nl != nullptr ? static_cast<size_t>(nl - line) : size - at;
    const size_t next = at + length + (nl != nullptr ? 1 : 0);
    if (IsHeader(line, length)) {
      if (FileImmutable(line, length)) return false;
      const bool ours = HeaderNames(line, length, kGroup, immutable);
      if (ours && immutable) return false;
      // A key repeated in a later group of the same name would win.
      in_group = ours;
      in_first = ours && !group_seen;
      if (in_first) {
        group_seen = true;
        insert_at = out.size + length + 1;
      }
    }
    int key = -1;
    bool key_immutable = false;
    if (in_group && !IsHeader(line, length)) key = EntryKey(line, length, key_immutable);
    if (key_immutable) return false;
    if (key >= 0) {
      if (!AppendEntry(out, kKeyNames[key], values[key])) return false;
      written[key] = true;
    } else {
      if (!Append(out, line, length)) return false;
      if (!Append(out, "\n", 1)) return false;  // a last line without one gets one
    }
    if (in_first && length > 0 && line[0] != '#' && !IsHeader(line, length)) insert_at = out.size;
    at = next;
  }
  if (!group_seen) {
    if (out.size > 0 && !Append(out, "\n", 1)) return false;  // a blank line between groups
    if (!Append(out, "[", 1) || !Append(out, kGroup, strlen(kGroup)) || !Append(out, "]\n", 2))
      return false;
    insert_at = out.size;
  }
  // The missing keys go at the end of the group.
  char tail[128];
  Text missing = {tail, 0, sizeof tail};
  for (int k = 0; k < kKeys; ++k)
    if (!written[k] && !AppendEntry(missing, kKeyNames[k], values[k])) return false;
  if (out.size + missing.size > out.capacity) return false;
  memmove(out.bytes + insert_at + missing.size, out.bytes + insert_at, out.size - insert_at);
  memcpy(out.bytes + insert_at, missing.bytes, missing.size);
  out.size += missing.size;
  return true;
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
      Text out = {scratch, 0, size + 256};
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

// KDE Plasma (KWin): the Keyboard group of kcminputrc, changed the way
// KConfig changes it (under its lock file, replaced atomically, every other
// byte kept), then KConfig's change notification, on which KWin's config
// watcher reads the group again and passes the rate on to Wayland clients.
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

#include "../../console/linux/retry.h"
#include "local_socket.h"
#include "repeat_services.h"
#include "session_bus.h"

namespace {

constexpr char kGroup[] = "Keyboard";
constexpr int kKeys = 3;
// In the order KConfig writes a group's keys.
const char* const kKeyNames[kKeys] = {"KeyRepeat", "RepeatDelay", "RepeatRate"};
constexpr size_t kMaxFile = 1 << 20;

struct Text {
  char* bytes;
  size_t size;
  size_t capacity;
};

bool Append(Text& t, const char* data, size_t size) {
  if (t.size + size > t.capacity) return false;
  memcpy(t.bytes + t.size, data, size);
  t.size += size;
  return true;
}

bool AppendEntry(Text& t, const char* key, const char* value) {
  return Append(t, key, strlen(key)) && Append(t, "=", 1) && Append(t, value, strlen(value)) &&
         Append(t, "\n", 1);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The group a header line names, as KConfig reads it ("[Keyboard]");
// immutable set when it carries [$i].
bool HeaderNames(const char* line, size_t length, const char* group, bool& immutable) {
  size_t i = 0;
  while (i < length && IsBlank(line[i])) ++i;
  const size_t n = strlen(group);
  if (i + n + 2 > length || line[i] != '[' || memcmp(line + i + 1, group, n) != 0 ||
      line[i + 1 + n] != ']')
    return false;
  immutable = i + n + 6 <= length && memcmp(line + i + 2 + n, "[$i]", 4) == 0;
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

bool ConfigPath(char* out, size_t size) {
  const char* config = getenv("XDG_CONFIG_HOME");
  char dir[PATH_MAX];
  if (config == nullptr || config[0] != '/') {
    if (!JoinPath(dir, sizeof dir, getenv("HOME"), ".config")) return false;
    config = dir;
  }
  if (!JoinPath(out, size, config, "kcminputrc")) return false;
  // A link is followed, as QSaveFile does, so that it stays a link.
  char target[PATH_MAX];
  if (realpath(out, target) != nullptr) {
    const size_t length = strlen(target);
    if (length >= size) return false;
    memcpy(out, target, length + 1);
  }
  return true;
}

// KConfig's lock: path.lock, made exclusively, holding our pid, name and
// host as QLockFile writes them. A lock left by a process that is gone is
// taken over; one that is held makes us give up after a short wait.
bool Lock(const char* path, char* lock_path, size_t size) {
  const int n = snprintf(lock_path, size, "%s.lock", path);
  if (n <= 0 || static_cast<size_t>(n) >= size) return false;
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  char content[320];
  const int length = snprintf(content, sizeof content, "%d\nkeyprobe\n%s\n", getpid(), host);
  const int64_t deadline = NowMs() + kAnswerMs;
  bool stale_checked = false;
  for (;;) {
    const int fd = open(lock_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const bool written = WriteAll(fd, content, static_cast<size_t>(length));
      close(fd);
      if (!written) unlink(lock_path);
      return written;
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) return false;
    if (!stale_checked) {
      stale_checked = true;
      char held[320] = "";
      const int lock_fd = open(lock_path, O_RDONLY | O_CLOEXEC);
      if (lock_fd >= 0) {
        const ssize_t got = RetryOnEintr([&] { return read(lock_fd, held, sizeof held - 1); });
        close(lock_fd);
        if (got > 0) held[got] = '\0';
      }
      char held_host[256] = "";
      long pid = 0;
      if (sscanf(held, "%ld\n%*[^\n]\n%255[^\n]", &pid, held_host) == 2 && pid > 0 &&
          strcmp(held_host, host) == 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        unlink(lock_path);
        continue;
      }
    }
    if (NowMs() >= deadline) return false;
    const struct timespec pause = {0, 5000000L};
    nanosleep(&pause, nullptr);
  }
}

bool WriteConfig(const char* const values[kKeys]) {
  char path[PATH_MAX], lock_path[PATH_MAX + 8];
  if (!ConfigPath(path, sizeof path) || !Lock(path, lock_path, sizeof lock_path)) return false;
  bool done = false;
  char* old_bytes = nullptr;
  char* new_bytes = nullptr;
  size_t old_size = 0;
  mode_t mode = 0600;  // a new file, as KConfig makes it
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  bool ok = true;
  if (fd >= 0) {
    // A file of someone else's (root's own in a user's home) stays as it is.
    ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
         static_cast<size_t>(st.st_size) < kMaxFile;
    if (ok) {
      mode = st.st_mode & 07777;
      old_bytes = static_cast<char*>(malloc(static_cast<size_t>(st.st_size) + 1));
      ok = old_bytes != nullptr;
      while (ok && old_size < static_cast<size_t>(st.st_size)) {
        const ssize_t n =
            read(fd, old_bytes + old_size, static_cast<size_t>(st.st_size) - old_size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a file cut short meanwhile: what is there
        old_size += static_cast<size_t>(n);
      }
    }
    close(fd);
  } else {
    ok = errno == ENOENT;
  }
  const size_t capacity = old_size + 256;
  if (ok) new_bytes = static_cast<char*>(malloc(capacity));
  Text out = {new_bytes, 0, capacity};
  if (ok && new_bytes != nullptr && Edit(old_bytes, old_size, values, out)) {
    char temp[PATH_MAX + 8];
    const int n = snprintf(temp, sizeof temp, "%s.XXXXXX", path);
    fd = n > 0 && static_cast<size_t>(n) < sizeof temp ? mkostemp(temp, O_CLOEXEC) : -1;
    if (fd >= 0) {
      done = WriteAll(fd, out.bytes, out.size) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
      if (close(fd) != 0) done = false;
      if (done) done = rename(temp, path) == 0;
      if (!done) unlink(temp);
    }
  }
  free(old_bytes);
  free(new_bytes);
  unlink(lock_path);
  return done;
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

bool SetKdeRepeat(const RepeatSetting& setting, SessionBus& bus) {
  char delay[16], rate[16];
  snprintf(delay, sizeof delay, "%d", setting.delay_ms);
  FormatRate(setting, rate);
  const char* const values[kKeys] = {"repeat", delay, rate};
  return WriteConfig(values) && Notify(bus);
}

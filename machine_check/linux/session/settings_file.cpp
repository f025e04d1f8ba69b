#include "settings_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "../../../console/linux/removal_list.h"
#include "../../../console/linux/retry.h"
#include "deadline.h"
#include "paths.h"

namespace {

// The home directory of the user the program runs as, its links resolved:
// $HOME where that is a directory of the user's own (root given a user's
// HOME is not at home there), else the one of the user database.
bool OwnHome(char (&out)[kMaxPath]) {
  const char* home = getenv("HOME");
  struct stat st;
  if (home != nullptr && home[0] == '/' && realpath(home, out) != nullptr && stat(out, &st) == 0 &&
      S_ISDIR(st.st_mode) && st.st_uid == geteuid())
    return true;
  struct passwd entry, *found = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr ||
      entry.pw_dir == nullptr || entry.pw_dir[0] != '/')
    return false;
  return realpath(entry.pw_dir, out) != nullptr;
}

bool Under(const char* path, const char* dir) {
  const size_t n = strlen(dir);
  return strncmp(path, dir, n) == 0 && (path[n] == '/' || (n == 1 && dir[0] == '/'));
}

// The file the path names, as it will be written: the path itself, or the
// target of a link of the user's own to a place under the user's home.
// Only a first look: what is opened later is checked again.
bool Resolve(const char* path, char (&out)[kMaxPath]) {
  if (path == nullptr || path[0] != '/' || strlen(path) >= sizeof out) return false;
  struct stat st;
  if (lstat(path, &st) != 0) {
    if (errno != ENOENT) return false;
    memcpy(out, path, strlen(path) + 1);
    return true;
  }
  if (!S_ISLNK(st.st_mode)) {
    memcpy(out, path, strlen(path) + 1);
    return true;
  }
  char home[kMaxPath];
  return st.st_uid == geteuid() && realpath(path, out) != nullptr && OwnHome(home) &&
         Under(out, home);
}

// Every link on the way to the directory belongs to the user or to root:
// a link of someone else's could lead the program to a place of theirs.
bool TrustedWay(const char* dir) {
  char prefix[kMaxPath];
  const size_t n = strlen(dir);
  if (n >= sizeof prefix) return false;
  for (size_t i = 1; i <= n; ++i) {
    if (i < n && dir[i] != '/') continue;
    memcpy(prefix, dir, i);
    prefix[i] = '\0';
    struct stat st;
    if (lstat(prefix, &st) != 0) return false;
    if (S_ISLNK(st.st_mode) && st.st_uid != geteuid() && st.st_uid != 0) return false;
  }
  return true;
}

struct Place {
  char dir[kMaxPath];
  const char* name;  // in dir's buffer, after its NUL
  int dir_fd;
};

bool OpenPlace(const char* file, Place& place) {
  const size_t n = strlen(file);
  const char* slash = strrchr(file, '/');
  if (slash == nullptr || slash[1] == '\0' || n + 1 >= sizeof place.dir) return false;
  memcpy(place.dir, file, n + 1);
  const size_t at = static_cast<size_t>(slash - file);
  place.dir[at] = '\0';
  place.name = place.dir + at + 1;
  const char* dir = at == 0 ? "/" : place.dir;
  if (!TrustedWay(dir)) return false;
  place.dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (place.dir_fd < 0) return false;
  // Where the copy is made and renamed: a directory of the user's own.
  struct stat st;
  if (fstat(place.dir_fd, &st) != 0 || st.st_uid != geteuid()) {
    close(place.dir_fd);
    return false;
  }
  return true;
}

// dir/name into out, if a slot of the removal list holds it.
bool FullPath(const Place& place, const char* name, char* out) {
  const int n = snprintf(out, kMaxRemovalPath, "%s/%s", place.dir, name);
  return n > 0 && static_cast<unsigned>(n) < kMaxRemovalPath;
}

// The removal list's slots of a rewrite, its own for the run: the lock
// file and the new copy, taken at the first rewrite.
int slots[2];
bool slots_taken = false;

int Slot(int which) {
  if (!slots_taken) {
    slots[0] = TakeRemovalSlot();
    slots[1] = TakeRemovalSlot();
    slots_taken = true;
  }
  return slots[which];
}

int LockSlot() { return Slot(0); }
int CopySlot() { return Slot(1); }

// Makes dir/name exclusively, marked for removal at once, so that a break
// never finds it made but unmarked.
int CreateMarked(const Place& place, const char* name, int slot, unsigned mode) {
  char full[kMaxRemovalPath];
  if (slot < 0 || !FullPath(place, name, full)) return -1;
  OsBreakHold();
  const int fd = RetryOnEintr([&] {
    return openat(place.dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  });
  if (fd >= 0) OsBreakRemoveOnBreak(slot, full);
  OsBreakRelease();
  return fd;
}

void RemoveMarked(const Place& place, const char* name, int slot) {
  OsBreakHold();
  unlinkat(place.dir_fd, name, 0);
  OsBreakKeep(slot);
  OsBreakRelease();
}

// Reads all of fd, exactly size bytes, into out; false on any error, a
// short read or more bytes than size.
bool ReadWhole(int fd, char* out, size_t size) {
  size_t got = 0;
  for (;;) {
    char probe = 0;
    char* into = got < size ? out + got : &probe;
    const size_t want = got < size ? size - got : 1;
    const ssize_t n = RetryOnEintr([&] { return read(fd, into, want); });
    if (n < 0) return false;
    if (n == 0) return got == size;
    got += static_cast<size_t>(n);
    if (got > size) return false;
  }
}

// QLockFile's lock: name.lock, made exclusively, holding the pid, the
// program's name and the host. One of a process that is gone (on this
// host) is taken over; one that stays held past a short wait is not.
bool TakeLock(const Place& place, char (&lock_name)[NAME_MAX + 1]) {
  const int n = snprintf(lock_name, sizeof lock_name, "%s.lock", place.name);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof lock_name) return false;
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  char content[320];
  const int length = snprintf(content, sizeof content, "%d\nkeyprobe\n%s\n", getpid(), host);
  const int64_t deadline = NowMs() + kAnswerMs;
  bool stale_checked = false;
  for (;;) {
    const int fd = CreateMarked(place, lock_name, LockSlot(), 0644);
    if (fd >= 0) {
      const bool written = WriteAll(fd, content, static_cast<size_t>(length));
      if (close(fd) != 0 || !written) {
        RemoveMarked(place, lock_name, LockSlot());
        return false;
      }
      return true;
    }
    if (errno != EEXIST) return false;
    if (!stale_checked) {
      stale_checked = true;
      char held[320] = "";
      const int lock_fd =
          openat(place.dir_fd, lock_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (lock_fd >= 0) {
        const ssize_t got = RetryOnEintr([&] { return read(lock_fd, held, sizeof held - 1); });
        close(lock_fd);
        if (got > 0) held[got] = '\0';
      }
      char held_host[256] = "";
      long pid = 0;
      if (sscanf(held, "%ld\n%*[^\n]\n%255[^\n]", &pid, held_host) == 2 && pid > 0 &&
          strcmp(held_host, host) == 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        unlinkat(place.dir_fd, lock_name, 0);
        continue;
      }
    }
    if (NowMs() >= deadline) return false;
    const struct timespec pause = {0, 5000000L};
    nanosleep(&pause, nullptr);
  }
}

// This host's name as it goes into a copy's name: letters, digits and '-'.
void HostTag(char (&out)[33]) {
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  size_t n = 0;
  for (const char* c = host; *c != '\0' && n + 1 < sizeof out; ++c)
    if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
        *c == '-')
      out[n++] = *c;
  out[n] = '\0';
}

// The copy beside the file is named name.keyprobe-PID-HOST.XXXXXX: whose it
// is, so that one a killed writer left (SIGKILL is not caught) is known.
int CreateCopy(const Place& place, char (&copy_name)[NAME_MAX + 1]) {
  char host[33];
  HostTag(host);
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint64_t random = 0;
    if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random)
      random =
          static_cast<uint64_t>(NowMs()) * 2654435761u + static_cast<uint64_t>(getpid()) + attempt;
    char suffix[7];
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int i = 0; i < 6; ++i) suffix[i] = kDigits[(random >> (6 * i)) % 62];
    suffix[6] = '\0';
    const int n = snprintf(copy_name, sizeof copy_name, "%s.keyprobe-%d-%s.%s", place.name,
                           static_cast<int>(getpid()), host, suffix);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof copy_name) return -1;
    const int fd = CreateMarked(place, copy_name, CopySlot(), 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Removes the copies of the file that a writer of this host left when it
// was killed: regular files of the user's, named as CreateCopy names them,
// whose process is gone.
void RemoveLeftCopies(const Place& place) {
  char host[33];
  HostTag(host);
  char prefix[NAME_MAX + 1];
  const int n = snprintf(prefix, sizeof prefix, "%s.keyprobe-", place.name);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof prefix) return;
  const int fd = openat(place.dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  while (const struct dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (strncmp(name, prefix, static_cast<size_t>(n)) != 0) continue;
    char* rest = nullptr;
    const long pid = strtol(name + n, &rest, 10);
    const size_t host_length = strlen(host);
    if (rest == name + n || pid <= 0 || *rest != '-' || strncmp(rest + 1, host, host_length) != 0)
      continue;
    const char* suffix = rest + 1 + host_length;
    if (suffix[0] != '.' || strlen(suffix) != 7) continue;
    if (pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (fstatat(place.dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == geteuid())
      unlinkat(place.dir_fd, name, 0);
  }
  closedir(dir);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_nlink == b.st_nlink && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Writes the copy, checks it, and renames it over the file, if the file is
// still the one read (or still missing).
bool Replace(const Place& place, const char* bytes, size_t size, bool exists,
             const struct stat& old, int old_fd, unsigned mode) {
  char copy_name[NAME_MAX + 1];
  const int fd = CreateCopy(place, copy_name);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes, size) && fchmod(fd, mode) == 0;
  struct stat made;
  // The group stays; the owner is the user already.
  if (ok && exists)
    ok = fstat(fd, &made) == 0 && (made.st_gid == old.st_gid || fchown(fd, -1, old.st_gid) == 0);
  ok = ok && fsync(fd) == 0;
  if (ok) {
    // Read back: what is there is what was meant.
    char* back = static_cast<char*>(malloc(size + 1));
    ok = back != nullptr;
    if (ok) {
      const int reader = openat(place.dir_fd, copy_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      ok = reader >= 0 && ReadWhole(reader, back, size) && memcmp(back, bytes, size) == 0;
      if (reader >= 0) close(reader);
    }
    free(back);
  }
  if (close(fd) != 0) ok = false;
  if (ok) {
    struct stat now, now_named;
    if (exists)
      ok = fstat(old_fd, &now) == 0 && SameFile(now, old) &&
           fstatat(place.dir_fd, place.name, &now_named, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(now_named, old);
    else
      ok = fstatat(place.dir_fd, place.name, &now_named, AT_SYMLINK_NOFOLLOW) != 0 &&
           errno == ENOENT;
  }
  if (!ok) {
    RemoveMarked(place, copy_name, CopySlot());
    return false;
  }
  OsBreakHold();  // renamed and unmarked together
  const bool renamed = renameat(place.dir_fd, copy_name, place.dir_fd, place.name) == 0;
  if (!renamed) unlinkat(place.dir_fd, copy_name, 0);
  OsBreakKeep(CopySlot());
  OsBreakRelease();
  if (renamed) fsync(place.dir_fd);  // the rename itself lasts
  return renamed;
}

bool Rewrite(const SettingsRewrite& r, const Place& place) {
  const int fd = RetryOnEintr([&] {
    return openat(place.dir_fd, place.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  });
  struct stat st;
  memset(&st, 0, sizeof st);
  const bool exists = fd >= 0;
  if (!exists && (errno != ENOENT || !r.create)) return false;
  bool done = false;
  char* old_bytes = nullptr;
  char* new_bytes = nullptr;
  // Only a regular file of the user's own, that the user has not made
  // read-only, that the program can hold and that has no other name.
  bool ok = !exists ||
            (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
             (st.st_mode & S_IWUSR) != 0 && static_cast<size_t>(st.st_size) <= kMaxSettingsFile &&
             st.st_nlink == 1);  // a rename would part it from its other names
  const size_t old_size = exists && ok ? static_cast<size_t>(st.st_size) : 0;
  if (ok) {
    old_bytes = static_cast<char*>(malloc(old_size + 1));
    ok = old_bytes != nullptr && (!exists || ReadWhole(fd, old_bytes, old_size));
  }
  if (ok) {
    const size_t capacity = old_size + r.growth;
    new_bytes = static_cast<char*>(malloc(capacity));
    SettingsText out = {new_bytes, 0, capacity};
    ok = new_bytes != nullptr && r.edit(old_bytes, old_size, exists, out, r.context);
    if (ok && exists && out.size == old_size && memcmp(out.bytes, old_bytes, old_size) == 0)
      done = true;  // already so: nothing to write
    else if (ok) {
      RemoveLeftCopies(place);
      done = Replace(place, out.bytes, out.size, exists, st, fd,
                     exists ? (st.st_mode & 07777) : r.new_mode);
    }
  }
  free(old_bytes);
  free(new_bytes);
  if (exists) close(fd);
  return done;
}

}  // namespace

bool RewriteSettingsFile(const SettingsRewrite& r) {
  char file[kMaxPath];
  Place place;
  if (r.edit == nullptr || !Resolve(r.path, file) || !OpenPlace(file, place)) return false;
  char lock_name[NAME_MAX + 1];
  bool done = false;
  if (!r.lock || TakeLock(place, lock_name)) {
    done = Rewrite(r, place);
    if (r.lock) RemoveMarked(place, lock_name, LockSlot());
  }
  close(place.dir_fd);
  return done;
}

bool ReadSettingsFile(const char* path, char** bytes, size_t* size, bool* exists) {
  *bytes = nullptr;
  *size = 0;
  const int fd = RetryOnEintr([&] { return open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
  *exists = fd >= 0 || errno != ENOENT;
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<size_t>(st.st_size) <= kMaxSettingsFile;
  if (ok) {
    *bytes = static_cast<char*>(malloc(static_cast<size_t>(st.st_size) + 1));
    ok = *bytes != nullptr && ReadWhole(fd, *bytes, static_cast<size_t>(st.st_size));
  }
  close(fd);
  if (!ok) {
    free(*bytes);
    *bytes = nullptr;
    return false;
  }
  *size = static_cast<size_t>(st.st_size);
  return true;
}

bool UserConfigPath(char* out, size_t size, const char* relative) {
  const char* config = getenv("XDG_CONFIG_HOME");
  char dir[kMaxPath];
  if (config == nullptr || config[0] != '/') {
    if (!JoinPath(dir, sizeof dir, getenv("HOME"), ".config")) return false;
    config = dir;
  }
  return JoinPath(out, size, config, relative);
}

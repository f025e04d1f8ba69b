#include "settings_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../console/linux/retry.h"

namespace {

bool SameFile(const struct stat& st, const SettingsFile& f) {
  return st.st_dev == f.device && st.st_ino == f.inode && st.st_size == f.size &&
         st.st_mtim.tv_sec == f.mtime.tv_sec && st.st_mtim.tv_nsec == f.mtime.tv_nsec;
}

bool Ours(const struct stat& st) { return st.st_uid == geteuid(); }

// Every byte of the file, which must have exactly size of them.
bool ReadWhole(int fd, char* into, size_t size) {
  size_t got = 0;
  for (;;) {
    // One byte past the expected end: a file grown meanwhile shows.
    const size_t want = size + 1 - got;
    const ssize_t n =
        RetryOnEintr([&] { return pread(fd, into + got, want, static_cast<off_t>(got)); });
    if (n < 0) return false;
    if (n == 0) return got == size;
    got += static_cast<size_t>(n);
    if (got > size) return false;
  }
}

}  // namespace

bool ReadSettingsFile(const char* dir, const char* name, size_t max_size, SettingsFile& f) {
  if (dir == nullptr || strlen(name) >= sizeof f.name) return false;
  memcpy(f.name, name, strlen(name) + 1);
  f.dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (f.dir_fd < 0 || fstat(f.dir_fd, &st) != 0 || !Ours(st)) return false;
  // Non-blocking: a FIFO in its place must not stop the program.
  const int fd = openat(f.dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;  // anything else, a link included, is a doubt
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && Ours(st) && (st.st_mode & S_IWUSR) != 0 &&
            st.st_nlink == 1 && static_cast<size_t>(st.st_size) <= max_size;
  if (ok) {
    f.exists = true;
    f.device = st.st_dev;
    f.inode = st.st_ino;
    f.size = st.st_size;
    f.mtime = st.st_mtim;
    f.mode = st.st_mode & 07777;
    f.length = static_cast<size_t>(st.st_size);
    f.bytes = static_cast<char*>(malloc(f.length + 1));
    ok = f.bytes != nullptr && ReadWhole(fd, f.bytes, f.length);
  }
  close(fd);
  return ok;
}

bool ReplaceSettingsFile(SettingsFile& f, const char* bytes, size_t length) {
  if (f.dir_fd < 0) return false;
  char temp[96];
  const int n = snprintf(temp, sizeof temp, ".%s.keyprobe-%d", f.name, static_cast<int>(getpid()));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof temp) return false;
  const int fd = openat(f.dir_fd, temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool done = WriteAll(fd, bytes, length) && fchmod(fd, f.mode) == 0 && fsync(fd) == 0;
  // Read back: what is renamed into place is what was meant.
  char* check = done ? static_cast<char*>(malloc(length + 1)) : nullptr;
  done = check != nullptr && ReadWhole(fd, check, length) && memcmp(check, bytes, length) == 0;
  free(check);
  if (close(fd) != 0) done = false;
  if (done) {
    // The file as it was read, or none still.
    struct stat st;
    const int rc = fstatat(f.dir_fd, f.name, &st, AT_SYMLINK_NOFOLLOW);
    done = f.exists ? rc == 0 && SameFile(st, f) : rc != 0 && errno == ENOENT;
  }
  if (done) done = renameat(f.dir_fd, temp, f.dir_fd, f.name) == 0;
  if (!done) {
    unlinkat(f.dir_fd, temp, 0);
    return false;
  }
  fsync(f.dir_fd);  // the rename itself reaches the disk
  return true;
}

void CloseSettingsFile(SettingsFile& f) {
  if (f.dir_fd >= 0) close(f.dir_fd);
  f.dir_fd = -1;
  free(f.bytes);
  f.bytes = nullptr;
}

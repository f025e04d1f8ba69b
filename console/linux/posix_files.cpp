// Files on Linux, with DOS's error codes. "CON" is the controlling
// terminal, opened by name so that its open can fail like any other; its
// writes go through the console's screen model, which keeps the one cursor.
//
// errno to code (DOS's codes where DOS has one):
//   ENOSPC, EDQUOT, EFBIG           101  disk full (and nothing else is 101)
//   ENOENT                            2  file not found
//   ENOTDIR, ENAMETOOLONG, ELOOP      3  path not found
//   EMFILE, ENFILE                    4  too many open files
//   EACCES, EPERM, EISDIR, ETXTBSY    5  access denied (also: a directory
//                                        opened as a file)
//   EBADF                             6  invalid handle
//   ENOMEM                            8  not enough memory
//   EROFS                           150  disk write-protected
//   ENXIO, ENODEV, ENOMEDIUM        152  drive not ready
//   EIO                             162  hardware failure
//   anything else                    31  general failure
// EINTR is retried, never reported. A write is repeated until all of it is
// written; a write that takes nothing means the disk cannot take more: 101.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../os_files.h"
#include "../platform_console.h"
#include "os_break.h"

namespace {

constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyOpen = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kNoMemory = 8;
constexpr uint16_t kGeneralFailure = 31;
constexpr uint16_t kWriteProtected = 150;
constexpr uint16_t kNotReady = 152;
constexpr uint16_t kHardwareFailure = 162;

uint16_t CodeOf(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDiskFull;
    case ENOENT: return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpen;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY: return kAccessDenied;
    case EBADF: return kInvalidHandle;
    case ENOMEM: return kNoMemory;
    case EROFS: return kWriteProtected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return kNotReady;
    case EIO: return kHardwareFailure;
    default: return kGeneralFailure;
  }
}

// What is known of each open handle.
struct Open {
  bool used;
  int fd;
  bool console;
  bool output;        // created: removed if the OS ends the program first
  bool write_failed;  // not complete, so not kept even after its close
  char path[256];
};
constexpr int kMaxOpen = 8;
Open opened[kMaxOpen];

Open* Find(OsHandle handle) {
  // Every block goes through here: the usual few descriptors are indexed.
  constexpr int kIndexed = 64;
  static Open* by_fd[kIndexed];
  if (handle >= 0 && handle < kIndexed) {
    Open* o = by_fd[handle];
    if (o != nullptr && o->used && o->fd == handle) return o;
  }
  for (Open& o : opened) {
    if (!o.used || o.fd != handle) continue;
    if (handle >= 0 && handle < kIndexed) by_fd[handle] = &o;
    return &o;
  }
  return nullptr;
}

bool IsConsole(const Text& name) {
  if (name.length != 3) return false;
  const char* con = "CON";
  for (int i = 0; i < 3; ++i) {
    char c = name.ch[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != con[i]) return false;
  }
  return true;
}

void PathOf(const Text& name, char* path) {
  memcpy(path, name.ch, name.length);
  path[name.length] = '\0';
}

int OpenRetrying(const char* path, int flags) {
  for (;;) {
    const int fd = open(path, flags | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

uint16_t Remember(int fd, bool console, bool output, const char* path, OsHandle& handle) {
  for (Open& o : opened) {
    if (o.used) continue;
    o = Open{true, fd, console, output, false, {}};
    strcpy(o.path, path);
    handle = static_cast<OsHandle>(fd);
    return 0;
  }
  close(fd);
  return kTooManyOpen;
}

}  // namespace

uint16_t OsOpenRead(const Text& name, OsHandle& handle) {
  char path[256];
  const bool console = IsConsole(name);
  if (console)
    strcpy(path, "/dev/tty");
  else
    PathOf(name, path);
  const int fd = OpenRetrying(path, O_RDONLY | O_NOCTTY);
  if (fd < 0) return CodeOf(errno);
  // DOS opens no directory as a file.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return kAccessDenied;
  }
  return Remember(fd, console, false, path, handle);
}

uint16_t OsCreate(const Text& name, OsHandle& handle) {
  if (IsConsole(name)) {
    const int fd = OpenRetrying("/dev/tty", O_WRONLY | O_NOCTTY);
    if (fd < 0) return CodeOf(errno);
    return Remember(fd, true, false, "/dev/tty", handle);
  }
  char path[256];
  PathOf(name, path);
  // Marked before it exists: an OS break during the open still removes it.
  OsBreakRemoveOnBreak(path);
  const int fd = OpenRetrying(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    OsBreakKeep(path);
    return CodeOf(error);
  }
  const uint16_t code = Remember(fd, false, true, path, handle);
  if (code != 0) OsBreakKeep(path);
  return code;
}

uint16_t OsRead(OsHandle handle, uint8_t* buffer, uint16_t size, uint16_t& got) {
  got = 0;
  if (Find(handle) == nullptr) return kInvalidHandle;
  for (;;) {
    const ssize_t n = read(handle, buffer, size);
    if (n >= 0) {
      got = static_cast<uint16_t>(n);
      return 0;
    }
    if (errno != EINTR) return CodeOf(errno);
  }
}

uint16_t OsWrite(OsHandle handle, const uint8_t* buffer, uint16_t size) {
  Open* o = Find(handle);
  if (o == nullptr) return kInvalidHandle;
  if (o->console) {
    PlatformWriteScreen(buffer, size);
    return 0;
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(handle, buffer + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    o->write_failed = true;
    return n == 0 ? kDiskFull : CodeOf(errno);
  }
  return 0;
}

uint16_t OsClose(OsHandle handle) {
  Open* o = Find(handle);
  if (o == nullptr) return kInvalidHandle;
  o->used = false;
  // Linux closes the descriptor even when close reports EINTR: not retried.
  const int result = close(handle);
  const int error = errno;
  if (result == 0 || error == EINTR) {
    if (o->output && !o->write_failed) OsBreakKeep(o->path);
    return 0;
  }
  return CodeOf(error);
}

uint16_t OsDelete(const Text& name) {
  if (IsConsole(name)) return kAccessDenied;
  char path[256];
  PathOf(name, path);
  const int result = unlink(path);
  const int error = errno;
  OsBreakKeep(path);
  return result == 0 ? 0 : CodeOf(error);
}

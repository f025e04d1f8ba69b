// Files on Linux, with DOS's error codes. "CON" is the controlling
// terminal, opened by name so that its open can fail like any other; its
// writes go through the console's screen model, which keeps the one cursor.
// A handle is an index into a table of what is open.
//
// EINTR is retried, never reported. A write is repeated until all of it is
// written; a write that takes nothing means the disk cannot take more: 101.
// A create never follows a symbolic link and never writes over a file that
// is open for reading (through any link), a file with another name (a hard
// link), a file without any write permission (for root too), or a file
// that this program could not remove again if it is not completed; one
// that fails leaves the file system as it was.
#include "posix_files.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "../os_files.h"
#include "../platform_console.h"
#include "os_break.h"
#include "retry.h"

namespace {

constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyOpen = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kNoMemory = 8;
constexpr uint16_t kGeneralFailure = 31;  // anything not below
constexpr uint16_t kWriteProtected = 150;
constexpr uint16_t kNotReady = 152;
constexpr uint16_t kHardwareFailure = 162;

const struct {
  int error;
  uint16_t code;
} kCodes[] = {
    {ENOSPC, kDiskFull},                          // the disk is full: these three, nothing else
    {EDQUOT, kDiskFull},     {EFBIG, kDiskFull},  // past the file size limit
    {ENOENT, kFileNotFound}, {ENOTDIR, kPathNotFound}, {ENAMETOOLONG, kPathNotFound},
    {ELOOP, kPathNotFound},  // also: a symbolic link where none may be followed
    {EMFILE, kTooManyOpen},  {ENFILE, kTooManyOpen},   {EACCES, kAccessDenied},
    {EPERM, kAccessDenied},  {EISDIR, kAccessDenied},  {ETXTBSY, kAccessDenied},
    {EBADF, kInvalidHandle}, {ENOMEM, kNoMemory},      {EROFS, kWriteProtected},
    {ENXIO, kNotReady},  // also: a pipe that nobody reads
    {ENODEV, kNotReady},     {ENOMEDIUM, kNotReady},   {EIO, kHardwareFailure},
};

struct OpenFile {
  dev_t device;  // what it is, so that nothing is created over it
  ino_t inode;
  int fd;
  bool used;
  bool marked;  // removed if the OS ends the program: created, not yet complete
  bool console;
  bool write_failed;  // not complete, so not kept even after its close
  char path[256];
};
OpenFile files[kMaxOpenFiles];

OpenFile* Find(OsHandle handle) {
  if (handle < 0 || handle >= kMaxOpenFiles || !files[handle].used) return nullptr;
  return &files[handle];
}

int FreeSlot() {
  for (int i = 0; i < kMaxOpenFiles; ++i)
    if (!files[i].used && !files[i].marked) return i;
  return -1;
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
  return RetryOnEintr([&] { return open(path, flags | O_CLOEXEC | O_NOCTTY, 0666); });
}

// Takes the open descriptor into the table, or closes it: a file whose
// identity cannot be had is not kept open (the same-file guard needs it).
uint16_t Remember(int slot, int fd, bool console, const char* path, OsHandle& handle) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const uint16_t code = DosCodeOfErrno(errno);
    close(fd);
    return code;
  }
  OpenFile& f = files[slot];
  f = OpenFile{};
  f.used = true;
  f.fd = fd;
  f.console = console;
  f.device = st.st_dev;
  f.inode = st.st_ino;
  const size_t n = strlen(path);
  memcpy(f.path, path, n < sizeof f.path ? n + 1 : sizeof f.path);
  f.path[sizeof f.path - 1] = '\0';
  handle = static_cast<OsHandle>(slot);
  return 0;
}

bool IsOpenAlready(const struct stat& st) {
  for (const OpenFile& f : files)
    if (f.used && !f.console && f.device == st.st_dev && f.inode == st.st_ino) return true;
  return false;
}

bool HasCapability(int capability) {
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

// The mount a file is on: a bind mount over a file shares its device
// with the directory when both come from one file system.
bool MountOf(int dir, const char* name, int flags, uint64_t& mount) {
  struct statx st;
  if (RetryOnEintr([&] { return statx(dir, name, flags, STATX_MNT_ID, &st); }) != 0 ||
      !(st.stx_mask & STATX_MNT_ID))
    return false;
  mount = st.stx_mnt_id;
  return true;
}

// Whether this program could remove the file open as fd, found at path,
// as unlink(2) decides: the directory writable and searchable, in a sticky
// directory the file's or the directory's owner (or CAP_FOWNER), and not
// a mount point (which no unlink removes).
bool CouldRemove(int fd, const struct stat& file, const char* path) {
  const char* slash = strrchr(path, '/');
  char dir_path[256] = ".";
  if (slash != nullptr) {
    const size_t n = slash == path ? 1 : static_cast<size_t>(slash - path);
    memcpy(dir_path, path, n);
    dir_path[n] = '\0';
  }
  struct stat dir;
  if (RetryOnEintr([&] { return stat(dir_path, &dir); }) != 0) return false;
  if (dir.st_dev != file.st_dev) return false;
  uint64_t dir_mount = 0, file_mount = 0;
  if (MountOf(AT_FDCWD, dir_path, 0, dir_mount) && MountOf(fd, "", AT_EMPTY_PATH, file_mount) &&
      dir_mount != file_mount)
    return false;
  if (RetryOnEintr([&] { return faccessat(AT_FDCWD, dir_path, W_OK | X_OK, AT_EACCESS); }) != 0)
    return false;
  const uid_t me = geteuid();
  return !(dir.st_mode & S_ISVTX) || me == file.st_uid || me == dir.st_uid ||
         HasCapability(CAP_FOWNER);
}

// Opens an existing file to be written anew: not through a symbolic link,
// not a file this program has open, emptied only once all that is known.
int OpenExisting(const char* path, uint16_t& code) {
  // O_NONBLOCK: a pipe nobody reads fails at once instead of waiting.
  const int fd = OpenRetrying(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    code = DosCodeOfErrno(errno);
    return -1;
  }
  struct stat st;
  const int flags = RetryOnEintr([&] { return fcntl(fd, F_GETFL); });
  code = 0;
  if (RetryOnEintr([&] { return fstat(fd, &st); }) != 0 || flags < 0 ||
      RetryOnEintr([&] { return fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); }) != 0)
    code = DosCodeOfErrno(errno);
  else if (IsOpenAlready(st) ||         // writing it would destroy what is being read
           st.st_nlink > 1 ||           // or what another name holds
           (st.st_mode & 0222) == 0 ||  // write-protected, as DOS's read-only; root too
           !CouldRemove(fd, st, path))  // a failure or a break would leave it partial
    code = kAccessDenied;
  if (code == 0 && S_ISREG(st.st_mode) && RetryOnEintr([&] { return ftruncate(fd, 0); }) != 0)
    code = DosCodeOfErrno(errno);
  if (code == 0) return fd;
  close(fd);
  return -1;
}

uint16_t CreateFile(const char* path, int slot, OsHandle& handle) {
  // Held off from before the file is made until it is marked for removal.
  OsBreakHold();
  uint16_t code = 0;
  int fd = -1;
  bool made = false;
  for (int tries = 0; fd < 0 && code == 0; ++tries) {
    fd = OpenRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
    made = fd >= 0;
    if (made) break;
    if (errno != EEXIST) {
      code = DosCodeOfErrno(errno);
      break;
    }
    fd = OpenExisting(path, code);
    if (code == kFileNotFound && tries < 3) code = 0;  // removed meanwhile: make it anew
  }
  if (code == 0) {
    code = Remember(slot, fd, false, path, handle);
    if (code != 0 && made) unlink(path);  // as it was before
  }
  if (code == 0) {
    files[slot].marked = true;
    OsBreakRemoveOnBreak(slot, path);
  }
  OsBreakRelease();
  return code;
}

}  // namespace

uint16_t DosCodeOfErrno(int error) {
  for (const auto& c : kCodes)
    if (c.error == error) return c.code;
  return kGeneralFailure;
}

uint16_t OsOpenRead(const Text& name, OsHandle& handle) {
  const int slot = FreeSlot();
  if (slot < 0) return kTooManyOpen;
  char path[256];
  const bool console = IsConsole(name);
  if (console)
    strcpy(path, "/dev/tty");
  else
    PathOf(name, path);
  const int fd = OpenRetrying(path, O_RDONLY);
  if (fd < 0) return DosCodeOfErrno(errno);
  // DOS opens no directory as a file.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return kAccessDenied;
  }
  return Remember(slot, fd, console, path, handle);
}

uint16_t OsCreate(const Text& name, OsHandle& handle) {
  const int slot = FreeSlot();
  if (slot < 0) return kTooManyOpen;
  if (IsConsole(name)) {
    const int fd = OpenRetrying("/dev/tty", O_WRONLY);
    if (fd < 0) return DosCodeOfErrno(errno);
    return Remember(slot, fd, true, "/dev/tty", handle);
  }
  char path[256];
  PathOf(name, path);
  return CreateFile(path, slot, handle);
}

uint16_t OsRead(OsHandle handle, uint8_t* buffer, uint16_t size, uint16_t& got) {
  got = 0;
  const OpenFile* f = Find(handle);
  if (f == nullptr) return kInvalidHandle;
  const ssize_t n = RetryOnEintr([&] { return read(f->fd, buffer, size); });
  if (n < 0) return DosCodeOfErrno(errno);
  got = static_cast<uint16_t>(n);
  return 0;
}

uint16_t OsWrite(OsHandle handle, const uint8_t* buffer, uint16_t size) {
  OpenFile* f = Find(handle);
  if (f == nullptr) return kInvalidHandle;
  if (f->console) {
    PlatformWriteScreen(buffer, size);
    return 0;
  }
  if (WriteAll(f->fd, buffer, size)) return 0;
  f->write_failed = true;
  return errno == 0 ? kDiskFull : DosCodeOfErrno(errno);
}

uint16_t OsClose(OsHandle handle) {
  OpenFile* f = Find(handle);
  if (f == nullptr) return kInvalidHandle;
  f->used = false;
  // Linux closes the descriptor even when close reports EINTR: not retried.
  const int result = close(f->fd);
  const int error = errno;
  if (result == 0 || error == EINTR) {
    if (f->marked && !f->write_failed) {
      OsBreakKeep(static_cast<int>(handle));
      f->marked = false;
    }
    return 0;
  }
  return DosCodeOfErrno(error);
}

uint16_t OsDelete(const Text& name) {
  if (IsConsole(name)) return kAccessDenied;
  char path[256];
  PathOf(name, path);
  const int result = RetryOnEintr([&] { return unlink(path); });
  const int error = errno;
  for (int i = 0; i < kMaxOpenFiles; ++i) {
    if (!files[i].marked || strcmp(files[i].path, path) != 0) continue;
    OsBreakKeep(i);
    files[i].marked = false;
  }
  return result == 0 ? 0 : DosCodeOfErrno(error);
}

// Preloaded into the repeat driver: reads of one file fail as a disk or a
// file system can make them fail. FAULT_FILE names the file (its last path
// component), FAULT_READ what its reads do: an errno name (EIO, ENOSPC,
// EACCES, EAGAIN) for a failure, "EIO-at-end" for one after all the
// bytes, "short" for a file that ends halfway through the size it had
// when opened, "changed" for a file that another writer changes while it
// is read: the same size, its modification time in the same second,
// "linked" for one given a second name NAME.other while it is read. With
// KDKBDREP_LOG set, the console's
// repeat call (which only a virtual console takes) succeeds on any
// terminal and writes "delay period" to that file.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Faulty(int fd) {
  const char* file = getenv("FAULT_FILE");
  if (file == nullptr) return false;
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  const char* base = strrchr(target, '/');
  return base != nullptr && strcmp(base + 1, file) == 0;
}

ssize_t Fault(int fd, void* buf, size_t count, ssize_t (*real)(int, void*, size_t)) {
  const char* mode = getenv("FAULT_READ");
  if (mode == nullptr || !Faulty(fd)) return real(fd, buf, count);
  if (strcmp(mode, "EIO-at-end") == 0) {  // all the bytes, then a failure
    const ssize_t n = real(fd, buf, count);
    if (n != 0) return n;
    errno = EIO;
    return -1;
  }
  if (strcmp(mode, "changed") == 0) {
    static bool changed = false;
    const ssize_t n = real(fd, buf, count);
    struct stat st;
    if (changed || n <= 0 || fstat(fd, &st) != 0) return n;
    changed = true;
    // Its first byte made another, its time moved within the same second.
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const int writer = open(link, O_WRONLY);
    const char other = static_cast<char*>(buf)[0] == '#' ? ';' : '#';
    if (writer < 0 || pwrite(writer, &other, 1, 0) != 1) abort();
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_nsec = (st.st_mtim.tv_nsec + 1) % 1000000000;
    if (futimens(writer, times) != 0) abort();
    close(writer);
    return n;
  }
  if (strcmp(mode, "linked") == 0) {
    static bool linked = false;
    const ssize_t n = real(fd, buf, count);
    char link_path[64], target[4096], other[4200];
    snprintf(link_path, sizeof link_path, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link_path, target, sizeof target - 1);
    if (linked || n <= 0 || length <= 0) return n;
    linked = true;
    target[length] = '\0';
    snprintf(other, sizeof other, "%s.other", target);
    if (link(target, other) != 0) abort();
    return n;
  }
  if (strcmp(mode, "short") == 0) {
    static int served = 0;  // half of the first read, then the end
    if (served++ > 0) return 0;
    return real(fd, buf, count / 2 > 0 ? count / 2 : count);
  }
  const struct {
    const char* name;
    int error;
  } kErrors[] = {{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EAGAIN", EAGAIN}};
  for (const auto& e : kErrors)
    if (strcmp(mode, e.name) == 0) {
      errno = e.error;
      return -1;
    }
  return real(fd, buf, count);
}

}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t count) {
  static auto real = reinterpret_cast<ssize_t (*)(int, void*, size_t)>(dlsym(RTLD_NEXT, "read"));
  return Fault(fd, buf, count, real);
}

extern "C" ssize_t __read_chk(int fd, void* buf, size_t count, size_t) {
  static auto real = reinterpret_cast<ssize_t (*)(int, void*, size_t)>(dlsym(RTLD_NEXT, "read"));
  return Fault(fd, buf, count, real);
}

extern "C" int ioctl(int fd, unsigned long request, ...) {
  static auto real =
      reinterpret_cast<int (*)(int, unsigned long, void*)>(dlsym(RTLD_NEXT, "ioctl"));
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  constexpr unsigned long kKdKbdRep = 0x4B52;
  const char* log = getenv("KDKBDREP_LOG");
  if (request != kKdKbdRep || log == nullptr) return real(fd, request, argument);
  const int* repeat = static_cast<const int*>(argument);  // delay, period
  FILE* f = fopen(log, "w");
  if (f == nullptr) return -1;
  fprintf(f, "%d %d\n", repeat[0], repeat[1]);
  fclose(f);
  return 0;
}

// One rule for system calls that a signal interrupts (EINTR): call again.
// Every Linux backend uses it, so no call forgets it. Async-signal-safe.
#pragma once
#include <errno.h>
#include <stddef.h>
#include <unistd.h>

// The result of call(), called again while it fails with EINTR; errno is
// as the last call left it.
template <typename Call>
auto RetryOnEintr(Call call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// All of data written, through short writes and signals. False when the
// descriptor takes no more: errno says why, or is 0 for a write that took
// nothing.
inline bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = RetryOnEintr([&] { return write(fd, p, size); });
    if (n <= 0) {
      if (n == 0) errno = 0;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

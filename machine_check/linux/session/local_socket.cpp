/*
 * Connects to Unix-domain stream sockets and moves bytes over them within a deadline. The sockets
 * are non-blocking, so SendAll and ReceiveSome try the call first and turn to WaitFor's poll only
 * when it would block; ReceiveAll repeats ReceiveSome until its count is reached. The deadline is
 * an absolute NowMs() time, so a caller can pass one value to several calls and they share what is
 * left of it.
 */
#include "local_socket.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "../../../console/linux/retry.h"

namespace {

// Waits for the events until the deadline; false when it passes first.
bool WaitFor(int fd, short events, int64_t deadline_ms) {
  for (;;) {
    // Worked out again on each turn, so an interrupted poll waits only for the time left.
    const int64_t left = deadline_ms - NowMs();
    if (left <= 0) return false;
    struct pollfd p = {fd, events, 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    // An error or hang-up also counts as ready; the caller's next send or recv then reports it.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

int ConnectLocal(const char* path) {
  if (path == nullptr || path[0] == '\0') return -1;
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const size_t length = strlen(path);
  if (length >= sizeof address.sun_path) return -1;
  memcpy(address.sun_path, path, length);
  // Counts the path and its nul: "/tmp/s" gives 6 + 1 bytes after the offset of sun_path.
  socklen_t size = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + length + 1);
  if (path[0] == '@') {
    address.sun_path[0] = '\0';  // abstract: no terminating nul counts
    // "@abc" becomes a nul and "abc", 4 bytes; counting one more would name a different socket.
    size = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + length);
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int rc =
      RetryOnEintr([&] { return connect(fd, reinterpret_cast<struct sockaddr*>(&address), size); });
  // A local connect either completes or is refused at once; EAGAIN means
  // a full backlog, a service that is not answering.
  if (rc != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool LocalAccepts(const char* path) {
  const int fd = ConnectLocal(path);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool SendAll(int fd, const void* data, size_t size, int64_t deadline_ms) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    if (NowMs() >= deadline_ms) return false;
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
    const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd, POLLOUT, deadline_ms))
      continue;
    return false;
  }
  return true;
}

ssize_t ReceiveSome(int fd, void* data, size_t size, int64_t deadline_ms) {
  for (;;) {
    if (NowMs() >= deadline_ms) return -1;
    const ssize_t n = recv(fd, data, size, 0);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd, POLLIN, deadline_ms)) continue;
    return -1;
  }
}

bool ReceiveAll(int fd, void* data, size_t size, int64_t deadline_ms) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ReceiveSome(fd, p, size, deadline_ms);
    // End of stream before size bytes is a failure too, though data may already be partly filled.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// X11: XkbSetAutoRepeatRate through libX11 loaded at run time, so that
// neither the build nor a machine without X needs it. libX11 waits for a
// server without a deadline, so it is handed only a display that has
// answered the start of a connection in time.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../session/local_socket.h"
#include "repeat.h"

namespace {

// A TCP connection to a numeric IPv4 address, made before the deadline.
int ConnectTcp(const char* host, int port, int64_t deadline) {
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host, &address.sin_addr) != 1) return -1;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0) return fd;
  int error = errno;
  while (error == EINPROGRESS || error == EINTR) {
    const int64_t left = deadline - NowMs();
    struct pollfd p = {fd, POLLOUT, 0};
    if (left <= 0 || (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR)) break;
    socklen_t size = sizeof error;
    if (p.revents != 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
      return fd;
    if (p.revents != 0) break;
    error = EINPROGRESS;
  }
  close(fd);
  return -1;
}

// The display's socket as libX11 finds it: ":N" or "unix:N" the local
// server N (its abstract socket first, then the file), "localhost:N" or a
// numeric address TCP port 6000 + N. A host name is not looked up: that
// could wait on DNS.
int ConnectDisplay(const char* name, int64_t deadline) {
  const char* colon = strrchr(name, ':');
  if (colon == nullptr || colon[1] < '0' || colon[1] > '9') return -1;
  char* end = nullptr;
  const long number = strtol(colon + 1, &end, 10);
  if (number < 0 || number > 59535 || (*end != '\0' && *end != '.')) return -1;
  const size_t host_length = static_cast<size_t>(colon - name);
  char host[64];
  if (host_length >= sizeof host) return -1;
  memcpy(host, name, host_length);
  host[host_length] = '\0';
  if (host_length == 0 || strcmp(host, "unix") == 0) {
    char path[64];
    snprintf(path, sizeof path, "@/tmp/.X11-unix/X%ld", number);
    const int fd = ConnectLocal(path);
    return fd >= 0 ? fd : ConnectLocal(path + 1);
  }
  return ConnectTcp(strcmp(host, "localhost") == 0 ? "127.0.0.1" : host,
                    static_cast<int>(6000 + number), deadline);
}

// The connection setup of the X protocol, without authorization: any
// server answers it at once and in full, with success, failure or a
// request to authenticate (protocol version 11 with the first two).
bool DisplayAnswers(const char* name) {
  const int64_t deadline = ConversationDeadline();
  const int fd = ConnectDisplay(name, deadline);
  if (fd < 0) return false;
  const uint8_t setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  uint8_t reply[8];
  bool answered =
      SendAll(fd, setup, sizeof setup, deadline) && ReceiveAll(fd, reply, sizeof reply, deadline) &&
      (reply[0] == 2 || ((reply[0] == 0 || reply[0] == 1) && reply[2] == 11 && reply[3] == 0));
  // The rest of the answer, in units of 4 bytes: a server that stops
  // halfway would keep libX11 waiting.
  for (size_t rest = answered ? 4u * (reply[6] | reply[7] << 8) : 0; answered && rest > 0;) {
    uint8_t scratch[1024];
    const ssize_t n =
        ReceiveSome(fd, scratch, rest < sizeof scratch ? rest : sizeof scratch, deadline);
    answered = n > 0;
    if (answered) rest -= static_cast<size_t>(n);
  }
  close(fd);
  return answered;
}

}  // namespace

bool SetX11Repeat(const RepeatSetting& setting, RepeatSession&) {
  const char* display_name = getenv("DISPLAY");
  if (display_name == nullptr || display_name[0] == '\0' || !DisplayAnswers(display_name))
    return false;
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return false;
  using OpenDisplay = void* (*)(const char*);
  using CloseDisplay = int (*)(void*);
  using SetRate = int (*)(void*, unsigned, unsigned, unsigned);
  const auto open_display = reinterpret_cast<OpenDisplay>(dlsym(lib, "XOpenDisplay"));
  const auto close_display = reinterpret_cast<CloseDisplay>(dlsym(lib, "XCloseDisplay"));
  const auto set_rate = reinterpret_cast<SetRate>(dlsym(lib, "XkbSetAutoRepeatRate"));
  bool done = false;
  if (open_display != nullptr && close_display != nullptr && set_rate != nullptr) {
    void* display = open_display(display_name);
    if (display != nullptr) {
      constexpr unsigned kUseCoreKeyboard = 0x0100;
      done = set_rate(display, kUseCoreKeyboard, static_cast<unsigned>(setting.delay_ms),
                      static_cast<unsigned>(setting.interval_ms)) != 0;
      close_display(display);  // flushes the request
    }
  }
  dlclose(lib);
  return done;
}

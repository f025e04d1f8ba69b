// The PC firmware on Linux: the ROM bytes through /dev/mem, the typematic
// rate through the keyboard service the session has (X11 or a virtual
// console). Never the keyboard controller's ports.
#include "firmware_linux.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/kd.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "../firmware.h"
#include "typematic_codes.h"

namespace {

bool ReadByteAt(int fd, off_t where, uint8_t& value) {
  for (;;) {
    const ssize_t n = pread(fd, &value, 1, where);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// X11 through libX11 loaded at run time: neither the build nor a machine
// without X needs it.
bool SetX11Repeat(int delay_ms, int interval_ms) {
  const char* display_name = getenv("DISPLAY");
  if (display_name == nullptr || display_name[0] == '\0') return false;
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
      done = set_rate(display, kUseCoreKeyboard, static_cast<unsigned>(delay_ms),
                      static_cast<unsigned>(interval_ms)) != 0;
      close_display(display);  // flushes the request
    }
  }
  dlclose(lib);
  return done;
}

// A Linux virtual console; needs CAP_SYS_TTY_CONFIG.
bool SetConsoleRepeat(int delay_ms, int interval_ms) {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct kbd_repeat repeat;
  repeat.delay = delay_ms;
  repeat.period = interval_ms;
  const bool done = ioctl(fd, KDKBDREP, &repeat) == 0;
  close(fd);
  return done;
}

}  // namespace

void ReadIdentificationBytesFrom(const char* device, uint8_t& model, uint8_t& submodel) {
  model = 0;
  submodel = 0;
  const int fd = open(device, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  uint8_t m = 0, s = 0;
  if (ReadByteAt(fd, 0xFFFFE, m) && ReadByteAt(fd, 0xFFFFF, s)) {
    model = m;
    submodel = s;
  }
  close(fd);
}

void ReadIdentificationBytes(uint8_t& model, uint8_t& submodel) {
  ReadIdentificationBytesFrom("/dev/mem", model, submodel);
}

void SetTypematic(uint8_t delay_code, uint8_t rate_code) {
  const int delay_ms = TypematicDelayMs(delay_code);
  const int interval_ms = TypematicIntervalMs(rate_code);
  if (!SetX11Repeat(delay_ms, interval_ms)) SetConsoleRepeat(delay_ms, interval_ms);
}

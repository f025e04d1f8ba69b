// X11: XkbSetAutoRepeatRate through libX11 loaded at run time, so that
// neither the build nor a machine without X needs it.
#include <dlfcn.h>
#include <stdlib.h>

#include "repeat_services.h"

bool SetX11Repeat(const RepeatSetting& setting) {
  const char* display_name = getenv("DISPLAY");
  // Without a DISPLAY there is no server to ask, so the function fails before libX11 is loaded.
  if (display_name == nullptr || display_name[0] == '\0') return false;
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return false;
  using OpenDisplay = void* (*)(const char*);
  using CloseDisplay = int (*)(void*);
  using SetRate = int (*)(void*, unsigned, unsigned, unsigned);
  // The casts give the symbols libX11's C signatures, with Display* as void* because no X header
  // is included; all three are checked before the first call.
  const auto open_display = reinterpret_cast<OpenDisplay>(dlsym(lib, "XOpenDisplay"));
  const auto close_display = reinterpret_cast<CloseDisplay>(dlsym(lib, "XCloseDisplay"));
  const auto set_rate = reinterpret_cast<SetRate>(dlsym(lib, "XkbSetAutoRepeatRate"));
  bool done = false;
  if (open_display != nullptr && close_display != nullptr && set_rate != nullptr) {
    void* display = open_display(display_name);
    if (display != nullptr) {
      constexpr unsigned kUseCoreKeyboard = 0x0100;
      // Xkb takes the delay and the interval between repeats in milliseconds, so 25 characters a
      // second is passed as 40.
      done = set_rate(display, kUseCoreKeyboard, static_cast<unsigned>(setting.delay_ms),
                      static_cast<unsigned>(setting.interval_ms)) != 0;
      close_display(display);  // flushes the request
    }
  }
  // Comes after close_display, whose code lives in this library.
  dlclose(lib);
  return done;
}

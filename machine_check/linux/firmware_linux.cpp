// The PC firmware on Linux: the ROM bytes through /dev/mem, the typematic
// rate through the keyboard service of the session the program runs in.
// Never the keyboard controller's ports.
#include "firmware_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "../../console/linux/retry.h"
#include "../firmware.h"
#include "repeat/repeat.h"
#include "session/local_socket.h"
#include "session/session_bus.h"
#include "session/wayland_client.h"
#include "typematic_codes.h"

namespace {

bool ReadByteAt(int fd, off_t where, uint8_t& value) {
  return RetryOnEintr([&] { return pread(fd, &value, 1, where); }) == 1;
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

// Only a PC has its BIOS at the top of the first megabyte; on any other
// machine that address is RAM or nothing, and both bytes are 00h.
#if defined(__i386__) || defined(__x86_64__)
constexpr const char* kRomDevice = "/dev/mem";
#else
constexpr const char* kRomDevice = nullptr;
#endif

void ReadIdentificationBytes(uint8_t& model, uint8_t& submodel) {
  model = 0;
  submodel = 0;
  if (kRomDevice != nullptr) ReadIdentificationBytesFrom(kRomDevice, model, submodel);
}

// The session's Wayland socket: WAYLAND_DISPLAY, a path of its own or a
// name in XDG_RUNTIME_DIR.
bool WaylandReachable() {
  const char* name = getenv("WAYLAND_DISPLAY");
  if (name == nullptr || name[0] == '\0') return false;
  if (name[0] == '/') return LocalAccepts(name);
  char path[256];
  return JoinPath(path, sizeof path, getenv("XDG_RUNTIME_DIR"), name) && LocalAccepts(path);
}

int WholeRate(const RepeatSetting& setting) { return (setting.rate_tenths + 5) / 10; }

void FormatRate(const RepeatSetting& setting, char (&out)[16]) {
  const int whole = setting.rate_tenths / 10, tenths = setting.rate_tenths % 10;
  if (tenths == 0)
    snprintf(out, sizeof out, "%d", whole);
  else
    snprintf(out, sizeof out, "%d.%d", whole, tenths);
}

namespace {

// The X11 desktops whose settings daemon keeps a rate of its own: their
// own setting as well as the X server's, so that the daemon keeps it.
RepeatService ApplyX11Desktop(const RepeatSetting& setting) {
  SessionBus bus;
  if (!BusOpen(bus)) return RepeatService::kNone;
  RepeatService used = RepeatService::kNone;
  if (BusNameHasOwner(bus, "org.xfce.SettingsDaemon")) {
    if (SetXfceRepeat(setting, bus)) used = RepeatService::kXfce;
  } else if (BusNameHasOwner(bus, "org.mate.SettingsDaemon")) {
    BusClose(bus);
    if (SetMateRepeat(setting)) used = RepeatService::kMate;
  } else if (BusNameHasOwner(bus, "org.cinnamon.Muffin.DisplayConfig")) {
    BusClose(bus);
    if (SetCinnamonRepeat(setting)) used = RepeatService::kCinnamon;
  }
  BusClose(bus);
  return used;
}

}  // namespace

// The first service in this order that takes the setting: the Wayland
// compositor's own (it is what reaches a Wayland terminal, also where
// DISPLAY names its Xwayland), then X11 (through the desktop's settings
// daemon where it has one), then the virtual console.
RepeatService ApplyRepeat(const RepeatSetting& setting) {
  if (WaylandReachable()) {
    if (SetSwayRepeat(setting)) return RepeatService::kSway;
    if (SetHyprlandRepeat(setting)) return RepeatService::kHyprland;
    if (SetWayfireRepeat(setting)) return RepeatService::kWayfire;
    if (SetLabwcRepeat(setting)) return RepeatService::kLabwc;
    if (SetNiriRepeat(setting)) return RepeatService::kNiri;
    WaylandClient wayland;
    const bool listed = WaylandOpen(wayland, ConversationDeadline());
    const bool river = listed && SetRiverRepeat(setting, wayland);
    WaylandClose(wayland);
    if (river) return RepeatService::kRiver;
    SessionBus bus;
    if (BusOpen(bus)) {
      const bool gnome = BusNameHasOwner(bus, "org.gnome.Mutter.DisplayConfig");
      const bool kde = !gnome && BusNameHasOwner(bus, "org.kde.KWin");
      const bool done = kde && SetKdeRepeat(setting, bus);
      BusClose(bus);
      if (done) return RepeatService::kKde;
      if (gnome && SetGnomeRepeat(setting)) return RepeatService::kGnome;
    }
    if (listed && SetPhocRepeat(setting, wayland)) return RepeatService::kPhoc;
  }
  const char* display = getenv("DISPLAY");
  if (display != nullptr && display[0] != '\0') {
    const RepeatService desktop = ApplyX11Desktop(setting);
    if (desktop != RepeatService::kNone) return desktop;
  }
  if (SetX11Repeat(setting)) return RepeatService::kX11;
  if (SetConsoleRepeat(setting)) return RepeatService::kConsole;
  return RepeatService::kNone;
}

void SetTypematic(uint8_t delay_code, uint8_t rate_code) {
  const RepeatSetting setting = {TypematicDelayMs(delay_code), TypematicIntervalMs(rate_code),
                                 TypematicRateTenths(rate_code)};
  ApplyRepeat(setting);
}

// The keyboard services in the order they are tried, one row each: the
// first that takes the setting wins. The Wayland compositor's own come
// first (they are what reaches a Wayland terminal, also where DISPLAY names
// its Xwayland), then the desktops on the session bus, then X11 (through
// the desktop's settings daemon where it has one), then the virtual console.
#include <stdlib.h>

#include "../session/deadline.h"
#include "../session/session_bus.h"
#include "../session/wayland_client.h"
#include "repeat.h"

namespace {

// Where a service can be at all: a compositor accepting connections on
// WAYLAND_DISPLAY, an X display named in DISPLAY, or anywhere.
enum class Where { kAnywhere, kWayland, kX11 };

struct Row {
  const char* name;
  Where where;
  const char* bus_name;  // owned on the session bus, or nullptr for no need
  RepeatServiceCall set;
};

constexpr Row kOrder[] = {
    {"sway", Where::kWayland, nullptr, SetSwayRepeat},
    {"hyprland", Where::kWayland, nullptr, SetHyprlandRepeat},
    {"wayfire", Where::kWayland, nullptr, SetWayfireRepeat},
    {"labwc", Where::kWayland, nullptr, SetLabwcRepeat},
    {"niri", Where::kWayland, nullptr, SetNiriRepeat},
    {"river", Where::kWayland, nullptr, SetRiverRepeat},
    {"gnome", Where::kWayland, "org.gnome.Mutter.DisplayConfig", SetGnomeRepeat},
    {"kde", Where::kWayland, "org.kde.KWin", SetKdeRepeat},
    {"phoc", Where::kWayland, nullptr, SetPhocRepeat},
    {"xfce", Where::kX11, "org.xfce.SettingsDaemon", SetXfceRepeat},
    {"mate", Where::kX11, "org.mate.SettingsDaemon", SetMateRepeat},
    {"cinnamon", Where::kX11, "org.cinnamon.Muffin.DisplayConfig", SetCinnamonRepeat},
    {"x11", Where::kAnywhere, nullptr, SetX11Repeat},
    {"console", Where::kAnywhere, nullptr, SetConsoleRepeat},
};
constexpr int kServices = sizeof kOrder / sizeof kOrder[0];

// Each part asked for once: a peer that does not answer costs one deadline.
enum class Asked { kNot, kYes, kNo };

}  // namespace

// The compositor's globals and the bus stay open from the first service
// that asks until every service has been tried, children of later services
// (GSettings, kwriteconfig) included: neither is ever touched there, and a
// program run is exec'd, which closes both (close-on-exec).
struct RepeatSession {
  Asked wayland_reachable = Asked::kNot;
  Asked listed = Asked::kNot;
  WaylandClient wayland;
  Asked bus_open = Asked::kNot;
  SessionBus bus;
};

WaylandClient* SessionWayland(RepeatSession& session) {
  if (session.listed == Asked::kNot)
    session.listed =
        WaylandOpen(session.wayland, ConversationDeadline()) ? Asked::kYes : Asked::kNo;
  return session.listed == Asked::kYes ? &session.wayland : nullptr;
}

SessionBus* SessionBusOf(RepeatSession& session) {
  if (session.bus_open == Asked::kNot)
    session.bus_open = BusOpen(session.bus) ? Asked::kYes : Asked::kNo;
  return session.bus_open == Asked::kYes ? &session.bus : nullptr;
}

namespace {

bool CanBeHere(const Row& row, RepeatSession& session) {
  if (row.where == Where::kWayland) {
    if (session.wayland_reachable == Asked::kNot)
      session.wayland_reachable = WaylandReachable() ? Asked::kYes : Asked::kNo;
    if (session.wayland_reachable != Asked::kYes) return false;
  }
  if (row.where == Where::kX11) {
    const char* display = getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') return false;
  }
  if (row.bus_name == nullptr) return true;
  SessionBus* bus = SessionBusOf(session);
  return bus != nullptr && BusNameHasOwner(*bus, row.bus_name);
}

}  // namespace

const char* ApplyRepeat(const RepeatSetting& setting) {
  RepeatSession session;
  const char* used = nullptr;
  for (const Row& row : kOrder) {
    if (CanBeHere(row, session) && row.set(setting, session)) {
      used = row.name;
      break;
    }
  }
  if (session.listed == Asked::kYes) WaylandClose(session.wayland);
  if (session.bus_open == Asked::kYes) BusClose(session.bus);
  return used;
}

const char* RepeatServiceName(int index) {
  return index >= 0 && index < kServices ? kOrder[index].name : nullptr;
}

// river: its own command "set-repeat RATE DELAY" through the river-control
// protocol (what riverctl sends), taken at once for every keyboard.

#include "../session/wayland_client.h"
#include "repeat.h"

namespace {

constexpr uint16_t kAddArgument = 1, kRunCommand = 2;
constexpr uint16_t kSuccess = 0;

}  // namespace

bool SetRiverRepeat(const RepeatSetting& setting, RepeatSession& session) {
  WaylandClient* listed = SessionWayland(session);
  if (listed == nullptr) return false;
  WaylandClient& wayland = *listed;
  const WaylandGlobal* control = WaylandFind(wayland, "zriver_control_v1");
  const WaylandGlobal* seat = WaylandFind(wayland, "wl_seat");
  if (control == nullptr || seat == nullptr) return false;
  const uint32_t seat_id = WaylandBind(wayland, *seat, 1);
  const uint32_t control_id = WaylandBind(wayland, *control, 1);
  if (seat_id == 0 || control_id == 0) return false;
  WholeRepeatText text = {};  // river takes whole characters per second
  FormatWholeRepeat(setting, text);
  const char* const arguments[] = {"set-repeat", text.rate, text.delay};
  for (const char* argument : arguments) {
    WaylandMessage m;
    MessageString(m, argument);
    if (!WaylandSend(wayland, control_id, kAddArgument, m)) return false;
  }
  const uint32_t callback = wayland.next_id++;
  WaylandMessage run;
  MessageU32(run, seat_id);
  MessageU32(run, callback);
  // Exactly one of success and failure answers the command.
  return WaylandSend(wayland, control_id, kRunCommand, run) &&
         WaylandAwait(wayland, callback) == kSuccess;
}

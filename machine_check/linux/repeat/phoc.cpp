// phoc without Phosh (Phosh's own session owns mutter's bus name and is
// served as GNOME): phoc follows GNOME's keyboard keys live, also for the
// windows already open. It is known by a global of its own.
#include "../session/wayland_client.h"
#include "repeat.h"

bool SetPhocRepeat(const RepeatSetting& setting, RepeatSession& session) {
  const WaylandClient* wayland = SessionWayland(session);
  return wayland != nullptr && WaylandFind(*wayland, "zphoc_layer_shell_effects_v1") != nullptr &&
         SetGnomeRepeat(setting, session);
}

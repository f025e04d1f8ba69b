// GNOME (mutter): the GSettings keys its settings panel writes; mutter
// passes them on to Wayland clients.
#include "../session/gsettings_write.h"
#include "../session/local_socket.h"
#include "repeat.h"

int GnomeIntervalMs(const RepeatSetting& setting) {
  const int rate = WholeRate(setting);
  return rate > 0 ? 1000 / rate : setting.interval_ms;
}

bool SetGnomeRepeat(const RepeatSetting& setting) {
  const GSettingsValue values[] = {
      {"repeat", 'b', 1},
      {"delay", 'u', setting.delay_ms},
      {"repeat-interval", 'u', GnomeIntervalMs(setting)},
  };
  return WriteGSettings("org.gnome.desktop.peripherals.keyboard", values, 3,
                        NowMs() + kGSettingsMs);
}

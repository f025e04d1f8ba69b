// GNOME (mutter): the GSettings keys its settings panel writes; mutter
// passes them on to Wayland clients.
#include "../session/deadline.h"
#include "../session/gsettings_write.h"
#include "repeat.h"

bool SetGnomeRepeat(const RepeatSetting& setting, RepeatSession&) {
  const GSettingsValue values[] = {
      {"repeat", 'b', 1},
      {"delay", 'u', setting.delay_ms},
      {"repeat-interval", 'u', GnomeIntervalMs(setting)},
  };
  return WriteGSettings("org.gnome.desktop.peripherals.keyboard", values, 3,
                        NowMs() + kGSettingsMs);
}

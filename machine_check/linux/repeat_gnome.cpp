// GNOME (mutter): the GSettings keys its settings panel writes; mutter
// passes them on to Wayland clients.
#include "gsettings_write.h"
#include "repeat_services.h"

bool SetGnomeRepeat(const RepeatSetting& setting) {
  const GSettingsKey keys[] = {{"repeat", 'b', 1},
                               {"delay", 'u', setting.delay_ms},
                               {"repeat-interval", 'u', setting.interval_ms}};
  return WriteGSettings("org.gnome.desktop.peripherals.keyboard", keys, 3);
}

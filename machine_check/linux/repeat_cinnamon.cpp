// Cinnamon (muffin and cinnamon-settings-daemon, X11): the desktop's own
// keys as well as the X server's rate, so that the rate set is the one the
// daemon keeps.
#include "gsettings_write.h"
#include "repeat_services.h"

bool SetCinnamonRepeat(const RepeatSetting& setting) {
  const GSettingsKey keys[] = {{"repeat", 'b', 1},
                               {"delay", 'u', setting.delay_ms},
                               {"repeat-interval", 'u', setting.interval_ms}};
  return WriteGSettings("org.cinnamon.desktop.peripherals.keyboard", keys, 3) &&
         SetX11Repeat(setting);
}

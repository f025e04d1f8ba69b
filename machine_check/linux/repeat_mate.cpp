// MATE (mate-settings-daemon, X11): the daemon's own keys as well as the
// X server's rate, since the daemon puts its own rate back whenever its
// keyboard keys change or a keyboard appears.
#include "gsettings_write.h"
#include "repeat_services.h"

bool SetMateRepeat(const RepeatSetting& setting) {
  // Its rate is in whole characters per second.
  const GSettingsKey keys[] = {
      {"repeat", 'b', 1}, {"delay", 'i', setting.delay_ms}, {"rate", 'i', WholeRate(setting)}};
  return WriteGSettings("org.mate.peripherals-keyboard", keys, 3) && SetX11Repeat(setting);
}

// MATE (mate-settings-daemon, X11): the daemon's own keys as well as the
// X server's rate, since the daemon puts its own rate back whenever its
// keyboard keys change or a keyboard appears.
#include "../session/deadline.h"
#include "../session/gsettings_write.h"
#include "repeat.h"

bool SetMateRepeat(const RepeatSetting& setting, RepeatSession& session) {
  // Its rate is in whole characters per second.
  const GSettingsValue values[] = {
      {"repeat", 'b', 1}, {"delay", 'i', setting.delay_ms}, {"rate", 'i', WholeRate(setting)}};
  return WriteGSettings("org.mate.peripherals-keyboard", values, 3, NowMs() + kGSettingsMs) &&
         SetX11Repeat(setting, session);
}

// Cinnamon (muffin and cinnamon-settings-daemon, X11): the desktop's own
// keys as well as the X server's rate, so that the rate set is the one the
// desktop keeps. muffin, like mutter, passes 1000 / interval on, rounded
// down: the interval is chosen as GNOME's is.
#include "../session/deadline.h"
#include "../session/gsettings_write.h"
#include "repeat.h"

bool SetCinnamonRepeat(const RepeatSetting& setting, RepeatSession& session) {
  const GSettingsValue values[] = {{"repeat", 'b', 1},
                                   {"delay", 'u', setting.delay_ms},
                                   {"repeat-interval", 'u', GnomeIntervalMs(setting)}};
  return WriteGSettings("org.cinnamon.desktop.peripherals.keyboard", values, 3,
                        NowMs() + kGSettingsMs) &&
         SetX11Repeat(setting, session);
}

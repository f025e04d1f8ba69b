// XFCE (xfsettingsd, X11): the keyboards channel of xfconf, which
// xfsettingsd applies again whenever it changes or a keyboard is added, as
// well as the X server's rate.
#include <string.h>

#include "../session/session_bus.h"
#include "repeat.h"

namespace {

// org.xfce.Xfconf.SetProperty(channel, property, an int32 in a variant).
bool SetProperty(SessionBus& bus, const char* property, int value) {
  BusBody body;
  BodyString(body, "keyboards");
  BodyString(body, property);
  BodyBytes(body, "\1i", 3);  // the variant's signature: "i"
  BodyAlign(body, 4);
  BodyU32(body, static_cast<uint32_t>(value));
  return BusCall(bus, "org.xfce.Xfconf", "/org/xfce/Xfconf", "org.xfce.Xfconf", "SetProperty",
                 "ssv", body);
}

}  // namespace

bool SetXfceRepeat(const RepeatSetting& setting, RepeatSession& session) {
  SessionBus* bus = SessionBusOf(session);
  // Its rate is in whole characters per second.
  return bus != nullptr && SetProperty(*bus, "/Default/KeyRepeat/Delay", setting.delay_ms) &&
         SetProperty(*bus, "/Default/KeyRepeat/Rate", WholeRate(setting)) &&
         SetX11Repeat(setting, session);
}

// XFCE (xfsettingsd, X11): the keyboards channel of xfconf, which
// xfsettingsd applies again whenever it changes or a keyboard is added, as
// well as the X server's rate.
#include "../session/session_bus.h"
#include "repeat.h"

namespace {

// The body of org.xfce.Xfconf.SetProperty(channel, property, an int32 in
// a variant).
void SetPropertyBody(BusBody& body, const char* property, int value) {
  BodyString(body, "keyboards");
  BodyString(body, property);
  BodyBytes(body, "\1i", 3);  // the variant's signature: "i"
  BodyAlign(body, 4);
  BodyU32(body, static_cast<uint32_t>(value));
}

}  // namespace

bool SetXfceRepeat(const RepeatSetting& setting, RepeatSession& session) {
  SessionBus* bus = SessionBusOf(session);
  if (bus == nullptr) return false;
  // The delay and the rate are one setting: both go to xfconfd before
  // either answer is waited for, so that one late answer never leaves the
  // delay written without the rate. Its rate is in whole characters per
  // second.
  BusBody delay, rate;
  SetPropertyBody(delay, "/Default/KeyRepeat/Delay", setting.delay_ms);
  SetPropertyBody(rate, "/Default/KeyRepeat/Rate", WholeRate(setting));
  const BusMethodCall calls[] = {
      {"org.xfce.Xfconf", "/org/xfce/Xfconf", "org.xfce.Xfconf", "SetProperty", "ssv", &delay},
      {"org.xfce.Xfconf", "/org/xfce/Xfconf", "org.xfce.Xfconf", "SetProperty", "ssv", &rate},
  };
  return BusCallAll(*bus, calls, 2) && SetX11Repeat(setting, session);
}

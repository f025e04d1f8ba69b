// The keyboard services of Linux sessions that set the key repeat, one
// file each, tried in the order of the table in order.cpp. Each one finds
// out for itself whether its service answers here and reports whether the
// setting was taken.
#pragma once

struct RepeatSetting {
  int delay_ms;     // before repeating starts
  int interval_ms;  // between repeats
  int rate_tenths;  // characters per second times ten
};

// Sets the key repeat through the first service of the order that takes
// it; its name, or nullptr when none did.
const char* ApplyRepeat(const RepeatSetting& setting);
// The name of the service tried index-th (from 0), or nullptr past the last.
const char* RepeatServiceName(int index);

// Whole characters per second, for services that take no fractions.
int WholeRate(const RepeatSetting& setting);
// Writes the rate in characters per second, with one decimal when it has
// one ("30", "10.9").
void FormatRate(const RepeatSetting& setting, char (&out)[16]);
// The delay in milliseconds and the whole rate, as text: what the settings
// files and river take.
struct WholeRepeatText {
  char delay[16];
  char rate[16];
};
void FormatWholeRepeat(const RepeatSetting& setting, WholeRepeatText& out);
// GNOME's repeat-interval: mutter gives its clients 1000 / interval
// characters per second rounded down, so the interval is the one that
// gives them the nearest whole rate (90 ms for 10.9, not 92).
int GnomeIntervalMs(const RepeatSetting& setting);

struct SessionBus;
struct WaylandClient;

// What the services of one session share, opened the first time a service
// asks for it, once, and closed once, after the last service.
struct RepeatSession;
// The compositor's globals, listed; nullptr when it does not answer.
WaylandClient* SessionWayland(RepeatSession& session);
// The session bus, logged in; nullptr when it does not answer.
SessionBus* SessionBusOf(RepeatSession& session);

// The service interface: true when the service took the setting.
using RepeatServiceCall = bool (*)(const RepeatSetting& setting, RepeatSession& session);

bool SetSwayRepeat(const RepeatSetting& setting, RepeatSession& session);
bool SetHyprlandRepeat(const RepeatSetting& setting, RepeatSession& session);
bool SetWayfireRepeat(const RepeatSetting& setting, RepeatSession& session);
bool SetLabwcRepeat(const RepeatSetting& setting, RepeatSession& session);
bool SetNiriRepeat(const RepeatSetting& setting, RepeatSession& session);
bool SetRiverRepeat(const RepeatSetting& setting, RepeatSession& session);
// GNOME's keyboard keys, which phoc follows too.
bool SetGnomeRepeat(const RepeatSetting& setting, RepeatSession& session);
bool SetKdeRepeat(const RepeatSetting& setting, RepeatSession& session);
bool SetPhocRepeat(const RepeatSetting& setting, RepeatSession& session);
// The X11 desktops: their daemon's setting and the X server's.
bool SetXfceRepeat(const RepeatSetting& setting, RepeatSession& session);
bool SetMateRepeat(const RepeatSetting& setting, RepeatSession& session);
bool SetCinnamonRepeat(const RepeatSetting& setting, RepeatSession& session);
bool SetX11Repeat(const RepeatSetting& setting, RepeatSession& session);
bool SetConsoleRepeat(const RepeatSetting& setting, RepeatSession& session);

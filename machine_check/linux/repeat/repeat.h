// The keyboard services of Linux sessions that set the key repeat, one
// file each. Each one finds out for itself whether its service answers
// here and reports whether the setting was taken.
#pragma once

struct RepeatSetting {
  int delay_ms;     // before repeating starts
  int interval_ms;  // between repeats
  int rate_tenths;  // characters per second times ten
};

// Whole characters per second, for services that take no fractions.
int WholeRate(const RepeatSetting& setting);
// Writes the rate in characters per second, with one decimal when it has
// one ("30", "10.9").
void FormatRate(const RepeatSetting& setting, char (&out)[16]);

// GNOME's repeat-interval: mutter gives its clients 1000 / interval
// characters per second rounded down, so the interval is the one that
// gives them the nearest whole rate (90 ms for 10.9, not 92).
int GnomeIntervalMs(const RepeatSetting& setting);

struct SessionBus;
struct WaylandClient;

// A compositor answers on WAYLAND_DISPLAY.
bool WaylandReachable();
bool SetSwayRepeat(const RepeatSetting& setting);
bool SetHyprlandRepeat(const RepeatSetting& setting);
bool SetGnomeRepeat(const RepeatSetting& setting);
bool SetKdeRepeat(const RepeatSetting& setting, SessionBus& bus);
bool SetWayfireRepeat(const RepeatSetting& setting);
bool SetLabwcRepeat(const RepeatSetting& setting);
bool SetNiriRepeat(const RepeatSetting& setting);
// Through the compositor's globals, listed already.
bool SetRiverRepeat(const RepeatSetting& setting, WaylandClient& wayland);
bool SetPhocRepeat(const RepeatSetting& setting, const WaylandClient& wayland);
bool SetX11Repeat(const RepeatSetting& setting);
// The X11 desktops: their daemon's setting and the X server's.
bool SetXfceRepeat(const RepeatSetting& setting, SessionBus& bus);
bool SetMateRepeat(const RepeatSetting& setting);
bool SetCinnamonRepeat(const RepeatSetting& setting);
bool SetConsoleRepeat(const RepeatSetting& setting);

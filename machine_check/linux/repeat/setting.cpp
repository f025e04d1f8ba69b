// The setting in the units the services take.
#include <stdio.h>

#include "repeat.h"

// Adding 5 tenths before the division rounds to the nearest whole: 109 gives 114 / 10 = 11, 104
// gives 10.
int WholeRate(const RepeatSetting& setting) { return (setting.rate_tenths + 5) / 10; }

void FormatRate(const RepeatSetting& setting, char (&out)[16]) {
  const int whole = setting.rate_tenths / 10, tenths = setting.rate_tenths % 10;
  if (tenths == 0)
    snprintf(out, sizeof out, "%d", whole);
  else
    snprintf(out, sizeof out, "%d.%d", whole, tenths);
}

void FormatWholeRepeat(const RepeatSetting& setting, WholeRepeatText& out) {
  snprintf(out.delay, sizeof out.delay, "%d", setting.delay_ms);
  snprintf(out.rate, sizeof out.rate, "%d", WholeRate(setting));
}

int GnomeIntervalMs(const RepeatSetting& setting) {
  const int rate = WholeRate(setting);
  // At 109 tenths this is 1000 / 11 = 90; a rate that rounds to 0 keeps interval_ms instead of
  // dividing by zero.
  return rate > 0 ? 1000 / rate : setting.interval_ms;
}

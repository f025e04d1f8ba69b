// The AT keyboard's typematic codes in real units, for platforms that
// set the repeat rate some other way than through the PC firmware.
#pragma once
#include <cstdint>

// Delay code 0-3: 250 ms per step, from 250 ms.
int TypematicDelayMs(uint8_t delay_code);
// Rate code 00h-1Fh in tenths of a character per second (00h: 300).
int TypematicRateTenths(uint8_t rate_code);
// The time between repeats, to the nearest millisecond (0Bh: 92).
int TypematicIntervalMs(uint8_t rate_code);

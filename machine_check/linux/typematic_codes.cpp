#include "typematic_codes.h"

namespace {

// The published AT table, characters per second times ten.
const int16_t kRateTenths[32] = {
    300, 267, 240, 218, 200, 185, 171, 160, 150, 133, 120, 109, 100, 92, 86, 80,
    75,  67,  60,  55,  50,  46,  43,  40,  37,  33,  30,  27,  25,  23, 21, 20,
};

}  // namespace

int TypematicDelayMs(uint8_t delay_code) { return 250 * ((delay_code & 3) + 1); }

int TypematicRateTenths(uint8_t rate_code) { return kRateTenths[rate_code & 0x1F]; }

int TypematicIntervalMs(uint8_t rate_code) {
  const int tenths = TypematicRateTenths(rate_code);
  return (20000 / tenths + 1) / 2;  // 10000 / tenths, rounded
}

// Linux firmware backend, with the device path open to tests.
#pragma once
#include <cstdint>

// Reads the two bytes at physical FFFFEh and FFFFFh of a memory device.
// Both are 0 when either cannot be read.
void ReadIdentificationBytesFrom(const char* device, uint8_t& model, uint8_t& submodel);

struct RepeatSetting;
enum class RepeatService {
  kNone,
  kSway,
  kHyprland,
  kGnome,
  kKde,
  kX11,
  kConsole,
  kWayfire,
  kLabwc,
  kRiver,
  kPhoc,
  kXfce,
  kMate,
  kCinnamon,
  kNiri,
};
// Sets the key repeat through the first keyboard service of the session
// that takes it, and says which one that was.
RepeatService ApplyRepeat(const RepeatSetting& setting);

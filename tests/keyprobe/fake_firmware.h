// Firmware for unit tests: identification bytes chosen by the test, and a
// record of every typematic call with the keys consumed at that moment.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct TypematicCall {
  uint8_t delay_code;
  uint8_t rate_code;
  size_t keys_read;  // keystrokes handed out before the call
  bool operator==(const TypematicCall& o) const {
    return delay_code == o.delay_code && rate_code == o.rate_code && keys_read == o.keys_read;
  }
};

struct FakeFirmware {
  uint8_t model = 0;
  uint8_t submodel = 0;
  int reads = 0;
  std::vector<TypematicCall> calls;
};

extern FakeFirmware fake_firmware;

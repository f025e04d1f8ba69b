// The PC firmware on Linux: the ROM bytes through /dev/mem; the typematic
// rate handed to the keyboard services of the session the program runs in
// (repeat/). Never the keyboard controller's ports.
#include "firmware_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "../../console/linux/retry.h"
#include "../firmware.h"
#include "repeat/repeat.h"
#include "typematic_codes.h"

namespace {

bool ReadByteAt(int fd, off_t where, uint8_t& value) {
  return RetryOnEintr([&] { return pread(fd, &value, 1, where); }) == 1;
}

}  // namespace

void ReadIdentificationBytesFrom(const char* device, uint8_t& model, uint8_t& submodel) {
  model = 0;
  submodel = 0;
  const int fd = open(device, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  uint8_t m = 0, s = 0;
  if (ReadByteAt(fd, 0xFFFFE, m) && ReadByteAt(fd, 0xFFFFF, s)) {
    model = m;
    submodel = s;
  }
  close(fd);
}

// Only a PC has its BIOS at the top of the first megabyte; on any other
// machine that address is RAM or nothing, and both bytes are 00h.
#if defined(__i386__) || defined(__x86_64__)
constexpr const char* kRomDevice = "/dev/mem";
#else
constexpr const char* kRomDevice = nullptr;
#endif

void ReadIdentificationBytes(uint8_t& model, uint8_t& submodel) {
  model = 0;
  submodel = 0;
  if (kRomDevice != nullptr) ReadIdentificationBytesFrom(kRomDevice, model, submodel);
}

void SetTypematic(uint8_t delay_code, uint8_t rate_code) {
  const RepeatSetting setting = {TypematicDelayMs(delay_code), TypematicIntervalMs(rate_code),
                                 TypematicRateTenths(rate_code)};
  ApplyRepeat(setting);
}

/*
 * Hands out the identification bytes a test has set, counting the reads, and logs typematic calls
 * beside the console's key count.
 */
#include "fake_firmware.h"

#include "machine_check/firmware.h"
#include "tests/fakes/fake_console.h"

FakeFirmware fake_firmware;

void ReadIdentificationBytes(uint8_t& model, uint8_t& submodel) {
  ++fake_firmware.reads;
  model = fake_firmware.model;
  submodel = fake_firmware.submodel;
}

void SetTypematic(uint8_t delay_code, uint8_t rate_code) {
  fake_firmware.calls.push_back({delay_code, rate_code, fake_console.keys_read});
}

// Linux firmware backend, with the device path open to tests.
#pragma once
#include <cstdint>

// Reads the two bytes at physical FFFFEh and FFFFFh of a memory device.
// Both are 0 when either cannot be read.
void ReadIdentificationBytesFrom(const char* device, uint8_t& model, uint8_t& submodel);

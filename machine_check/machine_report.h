#pragma once
#include <cstdint>

#include "../console/text.h"

struct MachineReport {
  uint8_t model;
  uint8_t submodel;
  Text description;  // completes "The ID matches the "
  bool expected_to_work;
  bool uncertain;  // identified only roughly: the accelerator may work
};

// Fills description and the two flags from model and submodel.
void IdentifyMachine(MachineReport& report);

// The Linux files backend's own parts that its tests look at.
#pragma once
#include <cstdint>

// DOS's error code for an errno value (0 is never passed).
uint16_t DosCodeOfErrno(int error);

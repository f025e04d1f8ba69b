#pragma once
#include <cstdint>

#include "../console/text.h"

// Two uppercase hexadecimal digits, leading zero kept.
Text HexByte(uint8_t value);

// The machine check: identification, verdict and typematic speed test.
#pragma once
#include <cstdint>

#include "../console/text.h"

// An ordinary key gives its character code; an extended key 100 plus its
// scan code for scan codes 59 to 132, else 0 (character 0).
void ReadKeyCode(int16_t& code, uint8_t& character);
// Shows the prompt and moves the cursor along it with Right/Left (or
// Ctrl-D/Ctrl-S) until Enter.
void CursorRun(const Text& prompt, int column, int row, int16_t max_offset);

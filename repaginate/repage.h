// REPAGE: NIMBO.DOC at 66 lines per page into NIMBO.60 at 60.
#pragma once
#include <cstdint>

#include "../console/text.h"

// Right after each file operation: returns only if it succeeded; otherwise
// shows the message, removes the partial output and ends with status 1.
void CheckIo(const char* message);

// value in decimal, right-aligned in width characters (wider in full).
// Without 64-bit division: the DOS build has no runtime for it.
void AppendNumber(Text& text, uint64_t value, int width);

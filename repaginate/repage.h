// REPAGE: NIMBO.DOC at 66 lines per page into NIMBO.60 at 60.
#pragma once
#include <cstdint>

#include "../console/text.h"

// Right after each file operation: returns only if it succeeded; otherwise
// shows the message, removes the partial output and ends with status 1.
void CheckIo(const char* message);

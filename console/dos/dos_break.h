// DOS: what has to be undone when DOS's break (INT 23h) ends the program.
// DOS raises it only from inside one of the program's own DOS calls, so
// nothing here can be caught half done by it.
#pragma once
#include <cstdint>

// Files to remove if the program is ended before they are complete: a
// file created by this run, from its create until its close has succeeded
// after complete writes. A write that failed leaves it marked even after
// its close. There is room for a few; a file that could not be marked
// must not be created.
bool DosBreakHasRoom();
void DosBreakRemoveOnBreak(uint16_t handle, const char* name);
// A device: there is nothing to remove.
void DosBreakUnmark(uint16_t handle);
void DosBreakWriteFailed(uint16_t handle);
// After a close, whatever it reported: DOS frees the handle either way.
void DosBreakClosed(uint16_t handle, bool succeeded);
// After a delete of the file named.
void DosBreakKeep(const char* name);

// Closes the marked files still open, then deletes them: DOS flushes a
// file and updates its directory entry at its close, which after the
// delete would write to what the delete freed. Only where DOS takes any
// call.
void DosBreakRemoveMarked();

// A word for the user once the program has ended by itself (or by the
// break key) and given the terminal back: one line on standard error,
// "NAME: NOTE (see NAME(1))", NAME the program's own. A backend notes it;
// the program's way out says it.
#pragma once

// Notes what to say, replacing what was noted; nullptr says nothing.
void NoteAtExit(const char* note);
// Says what is noted, once.
void SayNoteAtExit();

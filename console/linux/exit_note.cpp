/*
 * Passes one pending note from setter to printer through a shared pointer.
 */
#include "exit_note.h"

#include <errno.h>
#include <stdio.h>

namespace {

// Not copied: the text must stay valid until printed.
const char* noted = nullptr;

}  // namespace

void NoteAtExit(const char* note) { noted = note; }

void SayNoteAtExit() {
  if (noted == nullptr) return;
  const char* name = program_invocation_short_name;
  fprintf(stderr, "%s: %s (see %s(1))\n", name, noted, name);
  noted = nullptr;
}

#include "exit_note.h"

#include <errno.h>
#include <stdio.h>

namespace {

const char* noted_what = nullptr;
const char* noted_why = nullptr;

}  // namespace

void NoteAtExit(const char* what, const char* why) {
  noted_what = what;
  noted_why = why;
}

void SayNoteAtExit() {
  if (noted_what == nullptr) return;
  const char* name = program_invocation_short_name;
  fprintf(stderr, "%s: %s (%s; see %s(1))\n", name, noted_what, noted_why, name);
  noted_what = nullptr;
}

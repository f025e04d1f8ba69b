// The files DOS's break removes: a small fixed table, so that the break
// path needs nothing but the table and two DOS calls.
#include "dos_break.h"

#include "../../dos/dos_calls.h"

namespace {

struct Marked {
  bool used;
  bool open;          // its handle not yet closed
  bool write_failed;  // not complete, so not kept even after its close
  uint16_t handle;
  char name[256];
};
constexpr int kMarkedFiles = 4;
Marked marked[kMarkedFiles];

Marked* FindOpen(uint16_t handle) {
  for (Marked& m : marked)
    if (m.used && m.open && m.handle == handle) return &m;
  return nullptr;
}

bool SameName(const char* a, const char* b) {
  for (; *a == *b; ++a, ++b)
    if (*a == '\0') return true;
  return false;
}

}  // namespace

bool DosBreakHasRoom() {
  for (const Marked& m : marked)
    if (!m.used) return true;
  return false;
}

void DosBreakRemoveOnBreak(uint16_t handle, const char* name) {
  for (Marked& m : marked) {
    if (m.used) continue;
    m.open = true;
    m.write_failed = false;
    m.handle = handle;
    // A DOS name of at most 255 characters, as every Text is.
    int i = 0;
    while ((m.name[i] = name[i]) != '\0') ++i;
    m.used = true;
    return;
  }
}

void DosBreakUnmark(uint16_t handle) {
  Marked* m = FindOpen(handle);
  if (m != nullptr) m->used = false;
}

void DosBreakWriteFailed(uint16_t handle) {
  Marked* m = FindOpen(handle);
  if (m != nullptr) m->write_failed = true;
}

void DosBreakClosed(uint16_t handle, bool succeeded) {
  Marked* m = FindOpen(handle);
  if (m == nullptr) return;
  m->open = false;
  if (succeeded && !m->write_failed) m->used = false;
}

void DosBreakKeep(const char* name) {
  // One still open stays marked: its close will write its entry back.
  for (Marked& m : marked)
    if (m.used && !m.open && SameName(m.name, name)) m.used = false;
}

void DosBreakRemoveMarked() {
  // Each step is noted as soon as it is done: a second break during this
  // comes back here and does only what is left.
  for (Marked& m : marked) {
    if (!m.used) continue;
    if (m.open) {
      DosCloseHandle(m.handle);
      m.open = false;
    }
    DosDeleteFile(m.name);
    m.used = false;
  }
}

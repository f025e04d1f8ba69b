// libFuzzer target: any bytes as a compiled terminfo entry. The sanitizers
// catch a read outside the entry; the checks, a verdict that is not one.
// (That the verdict is ncurses' is checked against ncurses itself, over a
// corpus of damaged entries, in terminfo_entries.py.)
#include <cstdlib>

#include "console/linux/terminfo_entry.h"

namespace {

void Require(bool ok) {
  if (!ok) abort();
}

bool Valid(StringForm f) {
  return f == StringForm::kAbsent || f == StringForm::kAnsi || f == StringForm::kOther;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TerminfoScreen t = ReadTerminfoEntry(data, size);
  Require(Valid(t.cursor_address) && Valid(t.clear_screen) && Valid(t.change_scroll_region));
  // An entry not read says nothing of its strings.
  Require(t.known ||
          (t.cursor_address == StringForm::kAbsent && t.clear_screen == StringForm::kAbsent &&
           t.change_scroll_region == StringForm::kAbsent));
  // Nothing but the bytes decides.
  const TerminfoScreen again = ReadTerminfoEntry(data, size);
  Require(again.known == t.known && again.cursor_address == t.cursor_address &&
          again.clear_screen == t.clear_screen &&
          again.change_scroll_region == t.change_scroll_region);
  return 0;
}

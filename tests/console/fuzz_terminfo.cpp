// libFuzzer target: any bytes as a compiled terminfo entry, and as a quick
// dump of one. The sanitizers catch a read or write outside the entry; the
// checks, a verdict that is not one. (That the verdict is ncurses' is
// checked against ncurses itself, over a corpus of damaged entries, in
// terminfo_entries.py.)
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/linux/terminfo_entry.h"

namespace {

void Require(bool ok) {
  if (!ok) abort();
}

bool Valid(StringForm f) {
  return f == StringForm::kAbsent || f == StringForm::kAnsi || f == StringForm::kOther;
}

void CheckEntry(const uint8_t* data, size_t size) {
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
  if (t.known) TerminfoEntryNamed(data, size, "xterm");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckEntry(data, size);
  // The same bytes as the text of a quick dump, decoded into a buffer of
  // exactly the room the decoder is given.
  std::vector<char> text(size + 5);
  memcpy(text.data(), size % 2 ? "b64:" : "hex:", 4);
  memcpy(text.data() + 4, data, size);
  text[size + 4] = '\0';
  std::vector<uint8_t> entry(kTerminfoReadLimit);
  const size_t used = DecodeQuickDump(text.data(), entry.data());
  Require(used < kTerminfoReadLimit);
  CheckEntry(entry.data(), used);
  return 0;
}

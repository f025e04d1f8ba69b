// libFuzzer target: kcminputrc's editor, its result read back as KConfig
// reads the Keyboard group's entries.
#include <sstream>

#include "tests/keyprobe/fuzz_edit.h"

namespace {

// Runs PlanKcminputrc through FuzzEdit, with the predicates here deciding what an edit may touch
// and what it must leave behind. Replaced and Inserted judge the planned changes one at a time;
// ReadBack then parses the spliced file afresh with its own simple reader, so that planner and
// reader must agree on where the values stand.
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

// Every unlocalized entry of our keys in a [Keyboard] group holds our value,
// and each key has one.
bool ReadBack(const std::string& file, const RepeatText& values) {
  std::istringstream stream(file);
  bool group = false;
  int found[3] = {};
  const std::string keys[3] = {"KeyRepeat", "RepeatDelay", "RepeatRate"};
  const std::string wanted[3] = {"repeat", values.delay, values.rate};
  for (std::string line; std::getline(stream, line);) {
    const std::string t = Trim(line);
    if (!t.empty() && t[0] == '[') {
      // An exact match, so "[Keyboard][Layout]" or "[Keyboard][$i]" ends the group and entries
      // below it are not counted.
      group = t == "[Keyboard]";
      continue;
    }
    const size_t eq = t.find('=');
    if (!group || eq == std::string::npos || t[0] == '#') continue;
    const std::string key = Trim(t.substr(0, eq));
    for (int k = 0; k < 3; ++k)
      if (key == keys[k]) {
        // One stale duplicate fails the file wherever it stands: 25 and then 30, with 30 wanted,
        // returns false at the 25.
        if (Trim(t.substr(eq + 1)) != wanted[k]) return false;
        ++found[k];
      }
  }
  return found[0] > 0 && found[1] > 0 && found[2] > 0;
}

bool Replaced(const std::string& old) { return old.find('\n') == std::string::npos; }

bool Inserted(const std::string& text, const RepeatText& v) {
  return MadeOf(text, {"[Keyboard]", "KeyRepeat=repeat", std::string("RepeatDelay=") + v.delay,
                       std::string("RepeatRate=") + v.rate});
}

// A first byte of 4 gives token mode (low bit 0) and pair 4 >> 1 = 2, which is 660 and 10.9.
const EditFormat kFormat = {
    PlanKcminputrc,
    Replaced,
    Inserted,
    ReadBack,
    {"[Keyboard]", "[Mouse]", "[$i]", "[Keyboard][$i]", "[Keyboard][Layout]", "\n", " ", "#",
     "RepeatRate", "RepeatDelay", "KeyRepeat", "[de]", "[$i]", "[$e]", "=", "25", "x", "[", "]"},
    {{"500", "30"}, {"250", "11"}, {"660", "10.9"}}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzEdit(kFormat, data, size);
}

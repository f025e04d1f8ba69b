// libFuzzer target: wayfire.ini's editor, its result read back as
// wayfire's config library reads a file.
#include <sstream>

#include "tests/keyprobe/fuzz_edit.h"

namespace {

// Runs PlanWayfireIni through FuzzEdit and reads the edited file back in three passes: ReadBack
// cleans each line, joins continued ones, then collects the options of the input section. The
// order matters, as a comment is cut before the line's last character is tested for a
// continuation. Replaced applies the same rule for an unescaped '#', so that an overwritten value
// cannot reach into a comment.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && IsSpace(s[a])) ++a;
  while (b > a && IsSpace(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// The reader's steps: lines; comments cut at an unescaped '#', "\#" made
// '#'; trailing space dropped; a final unescaped '\' joining the next line;
// empty lines dropped; "[name]" a section, "name = value" an option.
bool ReadBack(const std::string& file, const RepeatText& values) {
  std::istringstream stream(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(stream, line);) {
    size_t pos = 0;
    while (pos < line.size() && !(line[pos] == '#' && (pos == 0 || line[pos - 1] != '\\'))) ++pos;
    std::string kept;
    for (size_t i = 0; i < pos; ++i) {
      // With a\#b#c the scan above stops at the second '#', and the backslash before the first is
      // dropped here, leaving a#b.
      if (line[i] == '#' && !kept.empty() && kept.back() == '\\') kept.pop_back();
      kept += line[i];
    }
    while (!kept.empty() && IsSpace(kept.back())) kept.pop_back();
    // A line left empty is kept for now, because it still ends a continuation begun on the line
    // before it.
    lines.push_back(kept);
  }
  std::vector<std::string> joined;
  bool concat = false;
  for (const std::string& line : lines) {
    if (concat)
      joined.back() += line;
    else
      joined.push_back(line);
    concat = !joined.back().empty() && joined.back().back() == '\\';
    if (concat) {
      joined.back().pop_back();
      concat = joined.back().empty() || joined.back().back() != '\\';
    }
  }
  std::string section;
  int delays = 0, rates = 0;
  std::string delay, rate;
  for (const std::string& line : joined) {
    if (line.empty()) continue;
    const std::string t = Trim(line);
    // The size test also guards front() and back(): a last line of a space and a backslash leaves
    // one space, which trims to nothing.
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      section = t.substr(1, t.size() - 2);
      continue;
    }
    const size_t eq = line.find('=');
    if (section != "input" || eq == std::string::npos) continue;
    const std::string name = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    if (name == "kb_repeat_delay") ++delays, delay = value;
    if (name == "kb_repeat_rate") ++rates, rate = value;
  }
  // The counts run across repeated [input] sections, so a key given twice fails even when both
  // values are ours.
  return delays == 1 && rates == 1 && delay == values.delay && rate == values.rate;
}

// A value: one line, no comment in it.
bool Replaced(const std::string& old) {
  for (size_t i = 0; i < old.size(); ++i)
    if (old[i] == '\n' || (old[i] == '#' && (i == 0 || old[i - 1] != '\\'))) return false;
  return true;
}

bool Inserted(const std::string& text, const RepeatText& v) {
  return MadeOf(text, {"[input]", std::string("kb_repeat_delay = ") + v.delay,
                       std::string("kb_repeat_rate = ") + v.rate});
}

const EditFormat kFormat = {
    PlanWayfireIni,
    Replaced,
    Inserted,
    ReadBack,
    {"[input]", "[ input ]", "[core]", "\n", " ", "\t", "#", "\\", "\\#", "=", "kb_repeat_rate",
     "kb_repeat_delay", " = ", "25", "x", "[", "]", "\r", "input"},
    {{"500", "30"}, {"250", "11"}}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzEdit(kFormat, data, size);
}

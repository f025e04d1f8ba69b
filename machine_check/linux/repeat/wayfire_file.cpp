// wayfire.ini as wayfire's config library reads it: lines; '#' to the end
// of a line a comment unless escaped ("\#"); then trailing white space
// dropped; a line still ending in '\' (not "\\") joined with the next; a
// line that is "[name]" once trimmed starts the section of that exact
// name; any other line "name = value" in the section, the name and value
// trimmed; a section given twice merges, a key given twice takes the last.
#include <string.h>

#include "file_edits.h"

namespace {

constexpr int kKeys = 2;
const char* const kKeyNames[kKeys] = {"kb_repeat_delay", "kb_repeat_rate"};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool Is(const char* at, size_t length, const char* name) {
  return length == strlen(name) && memcmp(at, name, length) == 0;
}

struct Line {
  size_t start, end;  // the text once the comment and white space are gone
  size_t next;        // where the next line begins
  bool continues;     // ends in a '\' that joins the next line
};

Line LineAt(const char* in, size_t size, size_t begin) {
  const char* newline = static_cast<const char*>(memchr(in + begin, '\n', size - begin));
  const size_t line_end = newline != nullptr ? static_cast<size_t>(newline - in) : size;
  Line line;
  line.next = newline != nullptr ? line_end + 1 : size;
  size_t end = begin;
  while (end < line_end && !(in[end] == '#' && (end == begin || in[end - 1] != '\\'))) ++end;
  while (end > begin && IsSpace(in[end - 1])) --end;
  size_t start = begin;
  while (start < end && IsSpace(in[start])) ++start;
  line.start = start;
  line.end = end;
  line.continues = end > start && in[end - 1] == '\\' && (end - 1 == start || in[end - 2] != '\\');
  return line;
}

// A section header once trimmed, its name between the brackets.
bool Header(const char* in, const Line& line, size_t& name, size_t& length) {
  if (line.end - line.start < 2 || in[line.start] != '[' || in[line.end - 1] != ']') return false;
  name = line.start + 1;
  length = line.end - line.start - 2;
  return true;
}

// A line that would mean something of ours on its own: a header, or one of
// our keys. Swallowed by a continued line before it, it is a doubt.
bool LooksOurs(const char* in, const Line& line) {
  if (line.start < line.end && in[line.start] == '[') return true;
  for (int k = 0; k < kKeys; ++k) {
    const size_t n = strlen(kKeyNames[k]);
    if (line.end - line.start >= n && memcmp(in + line.start, kKeyNames[k], n) == 0) return true;
  }
  return false;
}

}  // namespace

// False on anything that leaves a doubt: [input] twice, or spaced inside
// its brackets; a key of ours twice; a line in [input] that is not an
// option or is continued; a header or key of ours joined to the line
// before; a NUL.
bool PlanWayfireIni(const char* in, size_t size, const RepeatText& values, SettingsEditPlan& plan) {
  if (memchr(in, '\0', size) != nullptr) return false;
  const char* const texts[kKeys] = {values.delay, values.rate};
  struct Span {
    size_t begin = 0, end = 0;
    bool found = false;
  } spans[kKeys];
  bool in_input = false, input_seen = false, continued = false;
  size_t insert_at = size;  // after [input]'s last line, or at the end
  for (size_t begin = 0; begin < size;) {
    const Line line = LineAt(in, size, begin);
    size_t name = 0, length = 0;
    if (!continued && line.continues && in[line.start] == '[') {
      return false;  // joined, it may be a header
    } else if (continued) {
      // The rest of a line of another section's: not ours to read.
      if (LooksOurs(in, line)) return false;
    } else if (Header(in, line, name, length)) {
      if (line.continues) return false;
      size_t a = name, b = name + length;
      while (a < b && IsSpace(in[a])) ++a;
      while (b > a && IsSpace(in[b - 1])) --b;
      const bool input = Is(in + name, length, "input");
      // "[ input ]" is a section of another name to wayfire: not what was meant.
      if (!input && Is(in + a, b - a, "input")) return false;
      if (input && input_seen) return false;
      input_seen = input_seen || input;
      if (input) insert_at = line.next;
      in_input = input;
    } else if (in_input && line.start < line.end) {
      if (line.continues) return false;
      const char* equals =
          static_cast<const char*>(memchr(in + line.start, '=', line.end - line.start));
      if (equals == nullptr) return false;
      size_t name_end = static_cast<size_t>(equals - in);
      while (name_end > line.start && IsSpace(in[name_end - 1])) --name_end;
      for (int k = 0; k < kKeys; ++k) {
        if (!Is(in + line.start, name_end - line.start, kKeyNames[k])) continue;
        if (spans[k].found) return false;
        size_t value = static_cast<size_t>(equals - in) + 1;
        while (value < line.end && IsSpace(in[value])) ++value;
        spans[k] = {value, line.end, true};
      }
      insert_at = line.next;
    }
    continued = line.continues;
    begin = line.next;
  }
  if (continued) return false;
  for (int k = 0; k < kKeys; ++k)
    if (spans[k].found && !PlanChange(plan, in, spans[k].begin, spans[k].end, texts[k]))
      return false;
  // The missing keys after [input]'s last line, or an [input] of their own.
  const bool open_line = size > 0 && in[size - 1] != '\n';
  EditText insert;
  if (!input_seen)
    Put(insert, size == 0 ? "[input]\n" : open_line ? "\n\n[input]\n" : "\n[input]\n");
  else if (insert_at == size && open_line)
    Put(insert, "\n");
  bool missing = false;
  for (int k = 0; k < kKeys; ++k) {
    if (spans[k].found) continue;
    missing = true;
    Put(insert, kKeyNames[k]);
    Put(insert, " = ");
    Put(insert, texts[k]);
    Put(insert, "\n");
  }
  return !insert.full && (!missing || PlanChange(plan, in, insert_at, insert_at, insert.bytes));
}

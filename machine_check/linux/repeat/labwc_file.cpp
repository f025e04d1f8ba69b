// labwc's rc.xml as its reader sees it: <keyboard> a child of the root
// element, <repeatRate> and <repeatDelay> its children holding text only
// (names matched without regard to case, as labwc does).
#include <string.h>
#include <strings.h>

#include "file_edits.h"

namespace {

constexpr int kKeys = 2;
const char* const kKeyNames[kKeys] = {"repeatRate", "repeatDelay"};

// Where a value's text lies in the file, or nothing yet.
struct Span {
  size_t begin = 0, end = 0;
  bool found = false;
};

struct Layout {
  size_t root_end = 0;      // where the root element's end tag starts
  size_t keyboard_end = 0;  // where </keyboard> starts
  bool keyboard = false;
  Span values[kKeys];
};

bool NameIs(const char* at, size_t length, const char* name) {
  return length == strlen(name) && strncasecmp(at, name, length) == 0;
}

const char* Find(const char* from, const char* end, const char* what) {
  const size_t n = strlen(what);
  for (const char* p = from; p + n <= end; ++p)
    if (memcmp(p, what, n) == 0) return p;
  return nullptr;
}

// A tag's closing '>', quoted attribute values passed over.
const char* TagEnd(const char* p, const char* end) {
  char quote = 0;
  for (; p < end; ++p) {
    if (quote != 0) {
      if (*p == quote) quote = 0;
    } else if (*p == '"' || *p == '\'') {
      quote = *p;
    } else if (*p == '>') {
      return p;
    }
  }
  return nullptr;
}

// False on anything that leaves a doubt: a second <keyboard>, a key given
// twice or holding markup or a comment, a tag left open.
bool Scan(const char* text, size_t size, Layout& out) {
  const char* const end = text + size;
  int depth = 0;
  bool in_keyboard = false, root_seen = false;
  int open_key = -1;  // the key whose element is open
  for (const char* p = text; p < end;) {
    if (*p != '<') {
      ++p;
      continue;
    }
    // Nothing but text inside a value: a comment there would go with it.
    if (end - p >= 2 && (p[1] == '?' || p[1] == '!') && open_key >= 0) return false;
    const char* close = nullptr;
    if (end - p >= 4 && memcmp(p, "<!--", 4) == 0) {
      close = Find(p + 4, end, "-->");
      if (close == nullptr) return false;
      p = close + 3;
      continue;
    }
    if (end - p >= 2 && (p[1] == '?' || p[1] == '!')) {
      close = Find(p, end, p[1] == '?' ? "?>" : ">");
      if (close == nullptr || (end - p >= 9 && memcmp(p, "<![CDATA[", 9) == 0)) return false;
      p = close + (p[1] == '?' ? 2 : 1);
      continue;
    }
    close = TagEnd(p, end);
    if (close == nullptr) return false;
    const bool end_tag = p + 1 < close && p[1] == '/';
    const char* name = p + (end_tag ? 2 : 1);
    size_t length = 0;
    while (name + length < close && name[length] != ' ' && name[length] != '\t' &&
           name[length] != '\n' && name[length] != '\r' && name[length] != '/')
      ++length;
    const bool empty = !end_tag && close[-1] == '/';
    if (end_tag) {
      if (open_key >= 0) {
        out.values[open_key].end = static_cast<size_t>(p - text);
        open_key = -1;
      } else if (depth == 2 && in_keyboard) {
        out.keyboard_end = static_cast<size_t>(p - text);
        in_keyboard = false;
      } else if (depth == 1) {
        out.root_end = static_cast<size_t>(p - text);
      }
      if (--depth < 0) return false;
    } else {
      if (open_key >= 0) return false;  // markup inside a value
      if (depth == 0 && root_seen) return false;
      if (depth == 0) root_seen = true;
      if (depth == 1 && NameIs(name, length, "keyboard")) {
        if (out.keyboard || empty) return false;
        out.keyboard = in_keyboard = true;
      }
      if (depth == 2 && in_keyboard) {
        for (int k = 0; k < kKeys; ++k) {
          if (!NameIs(name, length, kKeyNames[k])) continue;
          if (out.values[k].found || empty) return false;
          out.values[k].found = true;
          out.values[k].begin = static_cast<size_t>(close + 1 - text);
          open_key = k;
        }
      }
      if (!empty) ++depth;
    }
    p = close + 1;
  }
  return depth == 0 && root_seen && !in_keyboard && out.root_end > 0;
}

// What is inserted goes before the end tag's own line when it has one.
size_t LineStart(const char* in, size_t at) {
  size_t i = at;
  while (i > 0 && (in[i - 1] == ' ' || in[i - 1] == '\t')) --i;
  return i == 0 || in[i - 1] == '\n' ? i : at;
}

}  // namespace

// A file not there yet is planned as this one (labwc's own empty file).
bool PlanLabwcRcXml(const char* in, size_t size, const RepeatText& values, SettingsEditPlan& plan) {
  Layout layout;
  if (!Scan(in, size, layout)) return false;
  const char* const texts[kKeys] = {values.rate, values.delay};
  EditText missing;
  for (int k = 0; k < kKeys; ++k) {
    if (layout.values[k].found) {
      if (!PlanChange(plan, in, layout.values[k].begin, layout.values[k].end, texts[k]))
        return false;
      continue;
    }
    Put(missing, "    <");
    Put(missing, kKeyNames[k]);
    Put(missing, ">");
    Put(missing, texts[k]);
    Put(missing, "</");
    Put(missing, kKeyNames[k]);
    Put(missing, ">\n");
  }
  if (missing.size == 0) return true;
  // The missing keys at the end of <keyboard>, or a <keyboard> of their own
  // at the end of the root.
  EditText insert;
  if (!layout.keyboard) Put(insert, "  <keyboard>\n");
  Put(insert, missing.bytes);
  if (!layout.keyboard) Put(insert, "  </keyboard>\n");
  const size_t at = LineStart(in, layout.keyboard ? layout.keyboard_end : layout.root_end);
  return !insert.full && !missing.full && PlanChange(plan, in, at, at, insert.bytes);
}

// niri's config.kdl as its KDL reader reads it: nodes, each a name (bare
// or quoted) with arguments and a block of children, ended by a newline,
// ';' or the block's '}'; "//" and nested "/* */" comments; a byte order
// mark at the start. What matters is input { keyboard { } } at the top and
// our keys in it, each with one plain integer. Anything that leaves a
// doubt is refused: a slashdash comment, a raw string, a type annotation,
// a line continuation, an include, a node given twice, a key's value that
// is not a plain integer, unbalanced braces, non-ASCII outside strings and
// comments (Unicode spaces and newlines), characters KDL does not allow.
#include <string.h>

#include "file_edits.h"

namespace {

constexpr int kKeys = 2;
const char* const kKeyNames[kKeys] = {"repeat-delay", "repeat-rate"};

struct Span {
  size_t begin = 0, end = 0;
  bool found = false;
};

struct Layout {
  bool input = false, keyboard = false;
  size_t input_close = 0, keyboard_close = 0;  // where their '}' lies
  Span values[kKeys];
};

enum Kind { kOther, kInput, kKeyboard, kDelay, kRate };

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsNameChar(unsigned char c) {
  return c > ' ' && c < 0x7F && strchr("\\/(){}<>;[]=,\"", c) == nullptr;
}
bool IsDigits(const char* at, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (at[i] < '0' || at[i] > '9') return false;
  return n > 0;
}

// The node being read: what it is, its arguments so far.
struct Node {
  bool open = false;
  Kind kind = kOther;
  int arguments = 0;
  bool plain = false;  // its one argument a plain integer
  bool block = false;  // its children given, nothing may follow but its end
  Span value;
};

struct Scanner {
  const char* text;
  size_t size;
  Layout& out;
  Kind enclosing[64];  // the kind of the node whose block is at each depth
  int depth = 0;
  Node node;

  // The node ends: a key of ours keeps its value's place.
  bool End() {
    if (!node.open) return true;
    const Node n = node;
    node = Node();
    if (n.kind == kDelay || n.kind == kRate) {
      Span& v = out.values[n.kind - kDelay];
      if (v.found || n.arguments != 1 || !n.plain || n.block) return false;
      v = n.value;
      v.found = true;
    }
    // input or keyboard without a block: one added would be a second.
    return (n.kind != kInput && n.kind != kKeyboard) || n.block;
  }

  bool Name(size_t at, size_t n, bool quoted) {
    const char* name = text + at;
    Kind kind = kOther;
    if (quoted && memchr(name, '\\', n) != nullptr) return false;  // escapes: not read here
    const Kind parent = depth == 0 ? kOther : enclosing[depth - 1];
    const bool top = depth == 0;
    if (top && n == 7 && memcmp(name, "include", 7) == 0) return false;
    if (top && n == 5 && memcmp(name, "input", 5) == 0) {
      if (out.input) return false;
      out.input = true;
      kind = kInput;
    } else if (depth == 1 && parent == kInput && n == 8 && memcmp(name, "keyboard", 8) == 0) {
      if (out.keyboard) return false;
      out.keyboard = true;
      kind = kKeyboard;
    } else if (depth == 2 && parent == kKeyboard) {
      for (int k = 0; k < kKeys; ++k)
        if (n == strlen(kKeyNames[k]) && memcmp(name, kKeyNames[k], n) == 0)
          kind = static_cast<Kind>(kDelay + k);
    }
    node = Node();
    node.open = true;
    node.kind = kind;
    return true;
  }

  // An argument or a property's part: a word or a string.
  bool Argument(size_t at, size_t n, bool quoted) {
    if (node.block) return false;  // nothing after a node's block but its end
    ++node.arguments;
    node.plain = !quoted && IsDigits(text + at, n);
    node.value = {at, at + n, true};
    return true;
  }

  bool Run() {
    size_t i = 0;
    if (size >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) i = 3;
    while (i < size) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '/' && i + 1 < size && text[i + 1] == '/') {
        // To the end of the line; KDL's other newlines would end it sooner.
        for (; i < size && text[i] != '\n'; ++i)
          if ((text[i] == '\r' && (i + 1 >= size || text[i + 1] != '\n')) || text[i] == '\f' ||
              (i + 1 < size && memcmp(text + i, "\xC2\x85", 2) == 0) ||
              (i + 2 < size && (memcmp(text + i, "\xE2\x80\xA8", 3) == 0 ||
                                memcmp(text + i, "\xE2\x80\xA9", 3) == 0)))
            return false;
        continue;
      }
      if (c == '/' && i + 1 < size && text[i + 1] == '*') {
        int nesting = 1;
        for (i += 2; nesting > 0;) {
          if (i + 1 >= size) return false;
          if (text[i] == '/' && text[i + 1] == '*') {
            ++nesting;
            i += 2;
          } else if (text[i] == '*' && text[i + 1] == '/') {
            --nesting;
            i += 2;
          } else {
            ++i;
          }
        }
        continue;
      }
      if (c == '\n' || c == ';') {
        if (!End()) return false;
        ++i;
        continue;
      }
      if (IsBlank(static_cast<char>(c))) {
        ++i;
        continue;
      }
      if (c == '\r') {
        if (i + 1 >= size || text[i + 1] != '\n') return false;  // a newline of its own
        ++i;
        continue;
      }
      if (c == '{') {
        if (!node.open || node.block || node.kind == kDelay || node.kind == kRate ||
            depth == static_cast<int>(sizeof enclosing / sizeof enclosing[0]))
          return false;
        enclosing[depth++] = node.kind;
        node = Node();
        ++i;
        continue;
      }
      if (c == '}') {
        if (depth == 0 || !End()) return false;
        const Kind closed = enclosing[--depth];
        if (closed == kInput) out.input_close = i;
        if (closed == kKeyboard) out.keyboard_close = i;
        // The node whose block this was, ended by what follows.
        node = Node();
        node.open = true;
        node.kind = closed;
        node.block = true;
        ++i;
        continue;
      }
      if (c == '"') {
        const size_t begin = i + 1;
        for (++i; i < size && text[i] != '"'; ++i)
          if (text[i] == '\\') ++i;
        if (i >= size) return false;
        const bool ok = node.open ? Argument(begin, i - begin, true) : Name(begin, i - begin, true);
        if (!ok) return false;
        ++i;
        if (i < size && text[i] == '=') return false;  // a quoted property name: not read here
        continue;
      }
      if (!IsNameChar(c)) return false;  // '#', '(', '\\', "/-", '=', control or non-ASCII
      size_t n = 0;
      while (i + n < size && IsNameChar(static_cast<unsigned char>(text[i + n]))) ++n;
      if (text[i] == 'r' && i + 1 < size && (text[i + 1] == '"' || text[i + 1] == '#'))
        return false;  // a raw string
      if (memchr(text + i, '#', n) != nullptr) return false;
      bool ok;
      if (!node.open) {
        ok = (text[i] < '0' || text[i] > '9') && Name(i, n, false);
      } else if (i + n < size && text[i + n] == '=') {
        // A property: its value follows as an argument would.
        if (node.kind != kOther) return false;
        ++n;
        ok = true;
        --node.arguments;
      } else {
        ok = Argument(i, n, false);
      }
      if (!ok) return false;
      i += n;
    }
    return End() && depth == 0;
  }
};

// Where a closing brace's line starts, when only blanks precede it there.
size_t LineStart(const char* text, size_t at, bool& own_line) {
  size_t i = at;
  while (i > 0 && IsBlank(text[i - 1])) --i;
  own_line = i == 0 || text[i - 1] == '\n';
  return own_line ? i : at;
}

}  // namespace

bool PlanNiriConfig(const char* in, size_t size, const RepeatText& values, SettingsEditPlan& plan) {
  Layout layout;
  Scanner scanner{in, size, layout, {}, 0, Node()};
  if (!scanner.Run()) return false;
  const char* const texts[kKeys] = {values.delay, values.rate};
  EditText lines;
  for (int k = 0; k < kKeys; ++k) {
    const Span& v = layout.values[k];
    if (v.found) {
      if (!PlanChange(plan, in, v.begin, v.end, texts[k])) return false;
      continue;
    }
    Put(lines, "        ");
    Put(lines, kKeyNames[k]);
    Put(lines, " ");
    Put(lines, texts[k]);
    Put(lines, "\n");
  }
  if (lines.size == 0) return true;
  EditText insert;
  size_t at = size;
  bool own_line = true;
  if (layout.keyboard) {
    at = LineStart(in, layout.keyboard_close, own_line);
  } else if (layout.input) {
    at = LineStart(in, layout.input_close, own_line);
  } else if (size > 0 && in[size - 1] != '\n') {
    own_line = false;
  }
  // A brace after other text on its line: the new lines go before it, on lines of their own.
  if (!own_line) Put(insert, "\n");
  if (!layout.keyboard)
    Put(insert, layout.input ? "    keyboard {\n" : "input {\n    keyboard {\n");
  Put(insert, lines.bytes);
  if (!layout.keyboard) Put(insert, layout.input ? "    }\n" : "    }\n}\n");
  return !insert.full && !lines.full && PlanChange(plan, in, at, at, insert.bytes);
}

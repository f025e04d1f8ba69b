// niri: repeat-delay and repeat-rate in input { keyboard { } } of its KDL
// configuration, which niri reads again when the file changes; then the
// LoadConfigFile action on its IPC socket (NIRI_SOCKET, one JSON line each
// way) so that it does so at once. niri takes whole characters per second.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../session/local_socket.h"
#include "../session/paths.h"
#include "../session/settings_file.h"
#include "repeat.h"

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

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsNameChar(char c) {
  return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '{' && c != '}' && c != ';' &&
         c != '"' && c != '(' && c != ')' && c != '=' && c != '/' && c != '\\';
}

// The nodes that matter, as niri's KDL reader sees them: input at the top,
// keyboard in it, our keys in that with one integer each. Anything that
// leaves a doubt fails: a slashdash comment, a raw string, an include, a
// node given twice, a value that is not a plain integer, unbalanced braces.
bool Scan(const char* text, size_t size, Layout& out) {
  int depth = 0;
  // The node at each depth that encloses the current one: 1 input, 2 keyboard.
  int path[3] = {0, 0, 0};
  int pending = 0;  // what the node begun on this line is, if a '{' follows
  bool at_node_start = true;
  for (size_t i = 0; i < size;) {
    const char c = text[i];
    if (c == '/' && i + 1 < size && text[i + 1] == '/') {
      while (i < size && text[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < size && text[i + 1] == '*') {
      const void* end = nullptr;
      for (size_t j = i + 2; j + 1 < size; ++j)
        if (text[j] == '*' && text[j + 1] == '/') {
          end = text + j;
          break;
        }
      if (end == nullptr) return false;
      i = static_cast<size_t>(static_cast<const char*>(end) - text) + 2;
      continue;
    }
    if (c == '/' || c == '\\') return false;  // slashdash, a line continuation
    if (c == '"') {
      if (i > 0 && text[i - 1] == '#') return false;  // a raw string, r#"..."#
      for (++i; i < size && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      if (i >= size) return false;
      ++i;
      at_node_start = false;
      continue;
    }
    if (c == '\n' || c == ';') {
      at_node_start = true;
      pending = 0;
      ++i;
      continue;
    }
    if (c == '{') {
      ++depth;
      if (depth < 3) path[depth] = pending;
      pending = 0;
      at_node_start = true;
      ++i;
      continue;
    }
    if (c == '}') {
      if (depth == 0) return false;
      if (depth == 1 && path[1] == 1) out.input_close = i;
      if (depth == 2 && path[1] == 1 && path[2] == 2) out.keyboard_close = i;
      if (depth < 3) path[depth] = 0;
      --depth;
      at_node_start = true;
      ++i;
      continue;
    }
    if (IsBlank(c) || c == '\r') {
      ++i;
      continue;
    }
    if (!at_node_start) {
      ++i;
      continue;
    }
    // A node's name.
    size_t n = 0;
    while (i + n < size && IsNameChar(text[i + n])) ++n;
    if (n == 0) return false;
    const char* name = text + i;
    at_node_start = false;
    if (n == 1 && name[0] == 'r' && i + 1 < size && (text[i + 1] == '#' || text[i + 1] == '"'))
      return false;  // a raw string
    if (depth == 0 && n == 7 && memcmp(name, "include", 7) == 0) return false;
    if (depth == 0 && n == 5 && memcmp(name, "input", 5) == 0) {
      if (out.input) return false;
      out.input = true;
      pending = 1;
    } else if (depth == 1 && path[1] == 1 && n == 8 && memcmp(name, "keyboard", 8) == 0) {
      if (out.keyboard) return false;
      out.keyboard = true;
      pending = 2;
    } else if (depth == 2 && path[1] == 1 && path[2] == 2) {
      for (int k = 0; k < kKeys; ++k) {
        if (n != strlen(kKeyNames[k]) || memcmp(name, kKeyNames[k], n) != 0) continue;
        if (out.values[k].found) return false;
        size_t j = i + n;
        while (j < size && IsBlank(text[j])) ++j;
        const size_t begin = j;
        while (j < size && text[j] >= '0' && text[j] <= '9') ++j;
        const size_t end = j;
        while (j < size && IsBlank(text[j])) ++j;
        if (end == begin || (j < size && text[j] != '\n' && text[j] != ';' && text[j] != '}' &&
                             text[j] != '\r' && text[j] != '/'))
          return false;
        out.values[k] = {begin, end, true};
      }
    }
    i += n;
  }
  return depth == 0 && (!out.input || out.input_close > 0) &&
         (!out.keyboard || out.keyboard_close > 0);
}

// Where a closing brace's line starts, when only blanks precede it there.
size_t LineStart(const char* text, size_t at) {
  size_t i = at;
  while (i > 0 && IsBlank(text[i - 1])) --i;
  return i == 0 || text[i - 1] == '\n' ? i : at;
}

bool EditConfig(const char* in, size_t size, bool exists, SettingsText& out, void* context) {
  const char* const* values = static_cast<const char* const*>(context);
  if (!exists) size = 0;
  Layout layout;
  if (!Scan(in, size, layout)) return false;
  char lines[128] = "";
  for (int k = 0; k < kKeys; ++k) {
    if (layout.values[k].found) continue;
    const size_t n = strlen(lines);
    snprintf(lines + n, sizeof lines - n, "        %s %s\n", kKeyNames[k], values[k]);
  }
  char insert[256] = "";
  size_t insert_at = size;
  if (lines[0] != '\0') {
    if (layout.keyboard) {
      insert_at = LineStart(in, layout.keyboard_close);
      snprintf(insert, sizeof insert, "%s", lines);
    } else if (layout.input) {
      insert_at = LineStart(in, layout.input_close);
      snprintf(insert, sizeof insert, "    keyboard {\n%s    }\n", lines);
    } else {
      const bool newline = size > 0 && in[size - 1] != '\n';
      snprintf(insert, sizeof insert, "%sinput {\n    keyboard {\n%s    }\n}\n",
               newline ? "\n" : "", lines);
    }
  }
  // The edits in file order: the two values, the insertion.
  size_t at = 0;
  for (size_t pos = 0; pos <= size; ++pos) {
    for (int k = 0; k < kKeys; ++k) {
      const Span& v = layout.values[k];
      if (!v.found || v.begin != pos) continue;
      if (!SettingsAppend(out, in + at, pos - at) || !SettingsAppend(out, values[k])) return false;
      at = v.end;
    }
    if (pos == insert_at && insert[0] != '\0') {
      if (!SettingsAppend(out, in + at, pos - at) || !SettingsAppend(out, insert)) return false;
      at = pos;
    }
  }
  return SettingsAppend(out, in + at, size - at);
}

// niri's own file: NIRI_CONFIG, or niri/config.kdl in the user's config.
bool ConfigPath(char* out, size_t size) {
  const char* explicit_path = getenv("NIRI_CONFIG");
  if (explicit_path != nullptr && explicit_path[0] != '\0') {
    const size_t n = strlen(explicit_path);
    if (explicit_path[0] != '/' || n >= size) return false;
    memcpy(out, explicit_path, n + 1);
    return true;
  }
  return UserConfigPath(out, size, "niri/config.kdl");
}

// One request, one JSON line back: true for an answer that begins with
// one of the prefixes.
bool Ask(int fd, const char* request, const char* ok, const char* also, int64_t deadline) {
  if (!SendAll(fd, request, strlen(request), deadline)) return false;
  char reply[512] = "";
  size_t got = 0;
  while (memchr(reply, '\n', got) == nullptr) {
    if (got == sizeof reply) return false;
    const ssize_t n = ReceiveSome(fd, reply + got, sizeof reply - got, deadline);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  const auto starts = [&](const char* prefix) {
    return prefix != nullptr && got >= strlen(prefix) && memcmp(reply, prefix, strlen(prefix)) == 0;
  };
  return starts(ok) || starts(also);
}

}  // namespace

bool SetNiriRepeat(const RepeatSetting& setting, RepeatSession&) {
  const int64_t deadline = ConversationDeadline();
  // niri answers on its socket before its file is touched.
  const int fd = ConnectLocal(getenv("NIRI_SOCKET"));
  if (fd < 0) return false;
  if (!Ask(fd, "\"Version\"\n", "{\"Ok\":{\"Version\":", nullptr, deadline)) {
    close(fd);
    return false;
  }
  char path[kMaxPath];
  bool done = false;
  if (ConfigPath(path, sizeof path)) {
    char delay[16], rate[16];
    snprintf(delay, sizeof delay, "%d", setting.delay_ms);
    snprintf(rate, sizeof rate, "%d", WholeRate(setting));
    const char* values[kKeys] = {delay, rate};
    SettingsRewrite rewrite;
    rewrite.path = path;
    rewrite.edit = EditConfig;
    rewrite.context = values;
    rewrite.create = false;  // niri makes its own file at its first start
    // Then read at once; a niri without the action (an error) reads the
    // change when its file watcher sees it.
    done = RewriteSettingsFile(rewrite) && Ask(fd, "{\"Action\":{\"LoadConfigFile\":{}}}\n",
                                               "{\"Ok\":\"Handled\"}", "{\"Err\":", deadline);
  }
  close(fd);
  return done;
}

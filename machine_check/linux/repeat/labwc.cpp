// labwc: <keyboard><repeatRate> and <repeatDelay> in the user's rc.xml,
// which labwc reads again on SIGHUP (every release; "labwc --reconfigure",
// from 0.6.0 on, sends the same to LABWC_PID). labwc takes whole characters
// per second and reads its first configuration directory that exists: the
// user's own is written only when it is the one labwc reads. The compositor
// is the process behind WAYLAND_DISPLAY (labwc before 0.6.0 sets no
// LABWC_PID), held by a pidfd from the check to the signal.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
extern "C" {  // glibc 2.36 declares these for C alone
#include <sys/pidfd.h>
}

#include "../session/paths.h"
#include "../session/settings_file.h"
#include "../session/wayland_client.h"
#include "repeat.h"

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

// The elements that matter, as labwc's reader sees them: <keyboard> a child
// of the root, our keys its children holding text only. False on anything
// that leaves a doubt: a second <keyboard>, a key given twice or holding
// markup, a tag left open.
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
    const char* close = nullptr;
    if (end - p >= 4 && memcmp(p, "<!--", 4) == 0) {
      close = Find(p + 4, end, "-->");
      if (close == nullptr) return false;
      p = close + 3;
      continue;
    }
    if (end - p >= 2 && (p[1] == '?' || p[1] == '!')) {
      if (open_key >= 0) return false;  // CDATA or the like inside a value
      close = Find(p, end, p[1] == '?' ? "?>" : ">");
      if (close == nullptr || (end - p >= 9 && memcmp(p, "<![CDATA[", 9) == 0)) return false;
      p = close + (p[1] == '?' ? 2 : 1);
      continue;
    }
    close = static_cast<const char*>(memchr(p, '>', static_cast<size_t>(end - p)));
    if (close == nullptr) return false;
    const bool end_tag = p[1] == '/';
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

// The file with our values in place, every other byte as it was.
bool Edit(const char* in, size_t size, const char* const values[kKeys], SettingsText& out) {
  Layout layout;
  if (!Scan(in, size, layout)) return false;
  // What is inserted goes before the end tag's own line when it has one.
  const auto line_start = [&](size_t at) {
    size_t i = at;
    while (i > 0 && (in[i - 1] == ' ' || in[i - 1] == '\t')) --i;
    return i == 0 || in[i - 1] == '\n' ? i : at;
  };
  layout.keyboard_end = line_start(layout.keyboard_end);
  layout.root_end = line_start(layout.root_end);
  char missing[160] = "";
  for (int k = 0; k < kKeys; ++k) {
    if (layout.values[k].found) continue;
    const size_t n = strlen(missing);
    snprintf(missing + n, sizeof missing - n, "    <%s>%s</%s>\n", kKeyNames[k], values[k],
             kKeyNames[k]);
  }
  SettingsChange changes[kKeys + 1];
  int count = 0;
  for (int k = 0; k < kKeys; ++k)
    if (layout.values[k].found)
      changes[count++] = {layout.values[k].begin, layout.values[k].end, values[k]};
  // The missing keys at the end of <keyboard>, or a <keyboard> of their own
  // at the end of the root.
  char insert[200];
  const size_t insert_at = layout.keyboard ? layout.keyboard_end : layout.root_end;
  snprintf(insert, sizeof insert, layout.keyboard ? "%s" : "  <keyboard>\n%s  </keyboard>\n",
           missing);
  if (missing[0] != '\0') changes[count++] = {insert_at, insert_at, insert};
  return SettingsSplice(out, in, size, changes, count);
}

// The user's rc.xml when its directory is the one labwc reads: labwc takes
// the first of $XDG_CONFIG_HOME/labwc, ~/.config/labwc and the system's
// that exists.
bool ConfigPath(char* out, size_t size) {
  const char* config = getenv("XDG_CONFIG_HOME");
  // labwc splits XDG_CONFIG_HOME at colons: one directory only here.
  if (config != nullptr && config[0] != '\0' &&
      (config[0] != '/' || strchr(config, ':') != nullptr))
    return false;
  char dir[kMaxPath];
  struct stat st;
  if (config != nullptr && config[0] != '\0' && JoinPath(dir, sizeof dir, config, "labwc") &&
      stat(dir, &st) == 0)
    return S_ISDIR(st.st_mode) && JoinPath(out, size, dir, "rc.xml");
  return JoinPath(dir, sizeof dir, getenv("HOME"), ".config/labwc") && stat(dir, &st) == 0 &&
         S_ISDIR(st.st_mode) && JoinPath(out, size, dir, "rc.xml");
}

bool EditRcXml(const char* old_bytes, size_t old_size, bool exists, SettingsText& out,
               void* context) {
  static const char kFresh[] = "<?xml version=\"1.0\"?>\n<labwc_config>\n</labwc_config>\n";
  const char* const* values = static_cast<const char* const*>(context);
  return exists ? Edit(old_bytes, old_size, values, out)
                : Edit(kFresh, sizeof kFresh - 1, values, out);
}

// The labwc behind WAYLAND_DISPLAY, a pidfd of it; LABWC_PID, where it is
// set, must name the same process.
int LabwcPidfd() {
  pid_t pid = 0;
  const int pidfd = WaylandCompositorPidfd("labwc", &pid);
  const char* text = getenv("LABWC_PID");
  if (pidfd < 0 || text == nullptr || text[0] == '\0') return pidfd;
  char* rest = nullptr;
  const long named = strtol(text, &rest, 10);
  if (*rest == '\0' && named == pid) return pidfd;
  close(pidfd);
  return -1;
}

}  // namespace

bool SetLabwcRepeat(const RepeatSetting& setting, RepeatSession&) {
  char path[kMaxPath];
  if (!ConfigPath(path, sizeof path)) return false;
  const int pidfd = LabwcPidfd();
  if (pidfd < 0) return false;
  char rate[16], delay[16];
  snprintf(rate, sizeof rate, "%d", WholeRate(setting));
  snprintf(delay, sizeof delay, "%d", setting.delay_ms);
  const char* values[kKeys] = {rate, delay};
  SettingsRewrite rewrite;
  rewrite.path = path;
  rewrite.edit = EditRcXml;
  rewrite.context = values;
  rewrite.new_mode = 0644;
  // A labwc that has ended meanwhile is told nothing: its number may be another's by now.
  const bool done =
      RewriteSettingsFile(rewrite) && pidfd_send_signal(pidfd, SIGHUP, nullptr, 0) == 0;
  close(pidfd);
  return done;
}

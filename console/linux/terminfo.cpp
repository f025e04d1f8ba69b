// The installed terminfo database, read in its compiled form where ncurses
// looks for it and as ncurses reads it, so that the programs need no
// terminal library: only what an entry says of the strings the screen sends.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "retry.h"
#include "terminal.h"
#include "terminfo_entry.h"

namespace {

constexpr size_t kMaxName = 255;
// The directory ncurses was built with (Debian's: /etc/terminfo), which an
// empty element of its list stands for.
const char kDefaultDir[] = "/etc/terminfo";

// dir/t/term, whole (up to what ncurses reads of it); false for what is not
// a readable regular file.
bool ReadEntry(const char* dir, const char* term, uint8_t* entry, size_t* size) {
  char path[4096];
  const int n = snprintf(path, sizeof path, "%s/%c/%s", dir, term[0], term);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return false;
  // Non-blocking: a FIFO in its place must not hang the start.
  const int fd = RetryOnEintr([&] { return open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) return false;
  struct stat st;
  bool got = false;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    size_t have = 0;
    for (;;) {
      const ssize_t r =
          RetryOnEintr([&] { return read(fd, entry + have, kTerminfoReadLimit - have); });
      if (r < 0) break;
      have += static_cast<size_t>(r);
      if (r == 0 || have == kTerminfoReadLimit) {
        *size = have;
        got = true;
        break;
      }
    }
  }
  close(fd);
  return got;
}

bool QuickDumpPrefix(const char* s) {
  return strncmp(s, "b64:", 4) == 0 || strncmp(s, "hex:", 4) == 0;
}

// One place of the list: a quick dump of the entry itself, when it reads
// and has the name; else a directory.
bool ReadFrom(const char* place, const char* term, uint8_t* entry, TerminfoScreen* found) {
  const size_t used = DecodeQuickDump(place, entry);
  if (used != 0) {
    *found = ReadTerminfoEntry(entry, used);
    if (found->known && TerminfoEntryNamed(entry, used, term)) return true;
  }
  size_t size = 0;
  if (!ReadEntry(place, term, entry, &size)) return false;
  *found = ReadTerminfoEntry(entry, size);
  return found->known;
}

// The first entry that reads decides, in the order ncurses searches:
// $TERMINFO, ~/.terminfo, $TERMINFO_DIRS, then the system's directories,
// all of them one list split at ':' (but not the one after a quick dump's
// "hex" or "b64"), an empty element standing for the default directory,
// newlines and tabs left out. One that is missing or damaged is passed
// over, as ncurses passes it.
TerminfoScreen Search(const char* term, uint8_t* entry) {
  // Each value with what follows it (~/.terminfo is $HOME and a suffix).
  const char* home = getenv("HOME");
  struct Value {
    const char *text, *suffix;
  } const values[] = {{getenv("TERMINFO"), ""},
                      {home, "/.terminfo"},
                      {getenv("TERMINFO_DIRS"), ""},
                      {"/etc/terminfo:/lib/terminfo:/usr/share/terminfo", ""},
                      {kDefaultDir, ""}};
  size_t total = 1;
  for (const Value& v : values)
    if (v.text != nullptr) total += strlen(v.text) + strlen(v.suffix) + 1;
  // The environment's values are any length: the list is as long as they.
  char* list = static_cast<char*>(malloc(total));
  char* place = static_cast<char*>(malloc(total));
  TerminfoScreen found = {};
  bool done = false;
  if (list != nullptr && place != nullptr) {
    size_t n = 0;
    for (const Value& v : values) {
      if (v.text == nullptr || (v.text[0] == '\0' && v.suffix[0] == '\0')) continue;
      if (n != 0) list[n++] = ':';
      memcpy(list + n, v.text, strlen(v.text));
      n += strlen(v.text);
      memcpy(list + n, v.suffix, strlen(v.suffix));
      n += strlen(v.suffix);
    }
    list[n] = '\0';
    for (const char* p = list;;) {
      // The ':' right after "hex" or "b64" is the quick dump's own.
      const char* end = p;
      while (*end != '\0' && (*end != ':' || (end - p == 3 && QuickDumpPrefix(p)))) ++end;
      if (end == p) {
        done = ReadFrom(kDefaultDir, term, entry, &found);
      } else {
        size_t k = 0;
        for (const char* c = p; c < end; ++c) {
          if ((*c == '\\' && c + 1 < end && c[1] == '\n') || *c == '\n' || *c == '\t') continue;
          place[k++] = *c;
        }
        place[k] = '\0';
        // Left empty by that, it names nothing.
        done = k != 0 && ReadFrom(place, term, entry, &found);
      }
      if (done || *end == '\0') break;
      p = end + 1;
    }
  }
  free(list);
  free(place);
  return done ? found : TerminfoScreen{};
}

}  // namespace

TerminfoScreen ReadTerminfo(const char* term) {
  // A name that is a path, or longer than any entry's, is no entry.
  const size_t length = strlen(term);
  if (length == 0 || length > kMaxName || strchr(term, '/') != nullptr || strcmp(term, ".") == 0 ||
      strcmp(term, "..") == 0)
    return TerminfoScreen{};
  static uint8_t entry[kTerminfoReadLimit];
  return Search(term, entry);
}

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
// Where ncurses was built to look, and the one directory an empty element
// of TERMINFO_DIRS stands for.
const char* const kSystemDirs[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
const char kDefaultDir[] = "/usr/share/terminfo";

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

// The first entry that reads decides, in the order ncurses searches:
// $TERMINFO, ~/.terminfo, $TERMINFO_DIRS, then the system's directories.
// One that is missing or damaged is passed over, as ncurses passes it.
TerminfoScreen Search(const char* term, uint8_t* entry) {
  TerminfoScreen found = {};
  auto in = [&](const char* dir) {
    size_t size = 0;
    if (!ReadEntry(dir, term, entry, &size)) return false;
    found = ReadTerminfoEntry(entry, size);
    return found.known;
  };
  const char* env = getenv("TERMINFO");
  if (env != nullptr && env[0] != '\0' && in(env)) return found;
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] != '\0') {
    char dir[4096];
    const int n = snprintf(dir, sizeof dir, "%s/.terminfo", home);
    if (n > 0 && static_cast<size_t>(n) < sizeof dir && in(dir)) return found;
  }
  // Set but empty, it is no list at all.
  const char* dirs = getenv("TERMINFO_DIRS");
  for (const char* p = dirs != nullptr && dirs[0] != '\0' ? dirs : nullptr; p != nullptr;) {
    const char* end = strchr(p, ':');
    const size_t length = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    if (length == 0) {
      if (in(kDefaultDir)) return found;
    } else if (length < 4096) {
      char dir[4096];
      memcpy(dir, p, length);
      dir[length] = '\0';
      if (in(dir)) return found;
    }
    if (end == nullptr) break;
    p = end + 1;
  }
  for (const char* system : kSystemDirs)
    if (in(system)) return found;
  return TerminfoScreen{};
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

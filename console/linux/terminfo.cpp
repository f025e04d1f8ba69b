// The installed terminfo database, read in its compiled form where the
// terminal libraries look for it, so that the programs need no terminal
// library: only whether an entry has the three strings the screen sends.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "retry.h"
#include "terminal.h"

namespace {

// Indexes in an entry's table of strings.
constexpr int kChangeScrollRegion = 3, kClearScreen = 5, kCursorAddress = 10;
// Magic numbers: numbers of 16 bits, and of 32 bits.
constexpr int kMagic16 = 0432, kMagic32 = 01036;
// The largest entry the terminal libraries read.
constexpr size_t kMaxEntry = 32768;
constexpr size_t kMaxName = 255;
const char* const kSystemDirs[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};

enum class Read { kNone, kEntry, kBad };

int Short(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

// What one compiled entry says; nothing for one that is not whole.
TerminfoVerdict Verdict(const uint8_t* e, size_t size) {
  if (size < 12) return TerminfoVerdict::kUnknown;
  const int magic = Short(e), names = Short(e + 2), bools = Short(e + 4), numbers = Short(e + 6),
            strings = Short(e + 8), table = Short(e + 10);
  if ((magic != kMagic16 && magic != kMagic32) || names <= 0 || bools < 0 || numbers < 0 ||
      strings < 0 || table < 0)
    return TerminfoVerdict::kUnknown;
  size_t at = 12 + static_cast<size_t>(names) + static_cast<size_t>(bools);
  at += at % 2;  // numbers start on an even byte
  at += static_cast<size_t>(numbers) * (magic == kMagic32 ? 4 : 2);
  const size_t offsets = at;
  if (offsets + static_cast<size_t>(strings) * 2 + static_cast<size_t>(table) > size)
    return TerminfoVerdict::kUnknown;
  const int needed[] = {kCursorAddress, kChangeScrollRegion, kClearScreen};
  for (const int index : needed) {
    // Absent (-1) or cancelled (-2) strings have negative offsets.
    if (index >= strings) return TerminfoVerdict::kLacking;
    const int offset = Short(e + offsets + 2 * static_cast<size_t>(index));
    if (offset < 0 || offset >= table) return TerminfoVerdict::kLacking;
  }
  return TerminfoVerdict::kCapable;
}

// dir/t/term or dir/74/term (the hexadecimal form some systems use).
Read ReadEntry(const char* dir, const char* term, uint8_t* entry, size_t* size) {
  char path[4096];
  for (int hex = 0; hex < 2; ++hex) {
    const unsigned char first = static_cast<unsigned char>(term[0]);
    const int n = hex ? snprintf(path, sizeof path, "%s/%02x/%s", dir, first, term)
                      : snprintf(path, sizeof path, "%s/%c/%s", dir, first, term);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return Read::kNone;
    // Non-blocking: a FIFO in its place must not hang the start.
    const int fd = RetryOnEintr([&] { return open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
    if (fd < 0) continue;
    struct stat st;
    Read got = Read::kBad;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      size_t have = 0;
      for (;;) {
        const ssize_t r = RetryOnEintr([&] { return read(fd, entry + have, kMaxEntry - have); });
        if (r < 0) break;
        have += static_cast<size_t>(r);
        // All of it: the end, the size it has, or the most that is read.
        if (r == 0 || have == static_cast<size_t>(st.st_size) || have == kMaxEntry) {
          *size = have;
          got = Read::kEntry;
          break;
        }
      }
    }
    close(fd);
    return got;
  }
  return Read::kNone;
}

// The first place that holds the entry decides, in the order the terminal
// libraries search: $TERMINFO, ~/.terminfo, $TERMINFO_DIRS (an empty
// element standing for the system's directories), then the system's.
TerminfoVerdict Search(const char* term, uint8_t* entry) {
  size_t size = 0;
  auto in = [&](const char* dir) { return ReadEntry(dir, term, entry, &size); };
  auto decide = [&](Read r) {
    return r == Read::kEntry ? Verdict(entry, size) : TerminfoVerdict::kUnknown;
  };
  const char* env = getenv("TERMINFO");
  if (env != nullptr && env[0] != '\0') {
    const Read r = in(env);
    if (r != Read::kNone) return decide(r);
  }
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] != '\0') {
    char dir[4096];
    const int n = snprintf(dir, sizeof dir, "%s/.terminfo", home);
    if (n > 0 && static_cast<size_t>(n) < sizeof dir) {
      const Read r = in(dir);
      if (r != Read::kNone) return decide(r);
    }
  }
  const char* dirs = getenv("TERMINFO_DIRS");
  for (const char* p = dirs; p != nullptr;) {
    const char* end = strchr(p, ':');
    const size_t length = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    if (length == 0) {
      for (const char* system : kSystemDirs) {
        const Read r = in(system);
        if (r != Read::kNone) return decide(r);
      }
    } else if (length < 4096) {
      char dir[4096];
      memcpy(dir, p, length);
      dir[length] = '\0';
      const Read r = in(dir);
      if (r != Read::kNone) return decide(r);
    }
    if (end == nullptr) break;
    p = end + 1;
  }
  for (const char* system : kSystemDirs) {
    const Read r = in(system);
    if (r != Read::kNone) return decide(r);
  }
  return TerminfoVerdict::kUnknown;
}

}  // namespace

TerminfoVerdict TerminfoScreenControl(const char* term) {
  // A name that is a path, or longer than any entry's, is no entry.
  const size_t length = strlen(term);
  if (length == 0 || length > kMaxName || strchr(term, '/') != nullptr || strcmp(term, ".") == 0 ||
      strcmp(term, "..") == 0)
    return TerminfoVerdict::kUnknown;
  static uint8_t entry[kMaxEntry];
  return Search(term, entry);
}

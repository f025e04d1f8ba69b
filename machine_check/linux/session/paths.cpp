/*
 * Builds paths from a directory and a name, walks a colon-separated list of directories, and reads
 * a process's name from /proc. A result that does not fit its buffer whole is not reported as a
 * success.
 */
#include "paths.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

bool JoinPath(char* out, size_t size, const char* dir, const char* name) {
  if (dir == nullptr || name == nullptr || dir[0] == '\0' || name[0] == '\0') return false;
  const int n = snprintf(out, size, "%s/%s", dir, name);
  return n > 0 && static_cast<size_t>(n) < size;
}

// *list is the cursor of the walk: it moves past an entry before that entry is judged and becomes
// null after the last, so the next call resumes there or ends.
bool NextInList(const char** list, const char* name, char* out, size_t size) {
  while (*list != nullptr && **list != '\0') {
    const char* dir = *list;
    const char* end = strchr(dir, ':');
    const size_t length = end != nullptr ? static_cast<size_t>(end - dir) : strlen(dir);
    *list = end != nullptr ? end + 1 : nullptr;
    // From "/usr/bin::bin:/bin" only /usr/bin and /bin are used; the others would depend on the
    // working directory.
    if (length == 0 || dir[0] != '/') continue;
    const int n = snprintf(out, size, "%.*s/%s", static_cast<int>(length), dir, name);
    if (n > 0 && static_cast<size_t>(n) < size) return true;
  }
  return false;
}

bool ReadProcessName(pid_t pid, char* out, size_t size, uid_t* owner) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/comm", static_cast<long>(pid));
  FILE* f = fopen(path, "re");
  if (f == nullptr) return false;
  struct stat st;
  const bool got = fgets(out, static_cast<int>(size), f) != nullptr && fstat(fileno(f), &st) == 0;
  fclose(f);
  if (!got) return false;
  const size_t n = strlen(out);
  if (n == 0 || out[n - 1] != '\n') return false;  // cut short: not the whole name
  out[n - 1] = '\0';
  if (owner != nullptr) *owner = st.st_uid;
  return true;
}

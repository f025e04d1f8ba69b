// kcminputrc as KConfig reads it: "[Group]" headers ("[Keyboard][Layout]"
// a group of its own), "Key=value" entries, a key with a locale suffix
// ("RepeatRate[de]") another key, KConfig's flag [$i] (immutable) on the
// file, a group or a key; '#' lines comments.
#include <string.h>

#include "file_edits.h"

namespace {

constexpr char kGroup[] = "Keyboard";
constexpr int kKeys = 3;
// In the order KConfig writes a group's keys.
const char* const kKeyNames[kKeys] = {"KeyRepeat", "RepeatDelay", "RepeatRate"};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Whether a header line names the group as KConfig reads it: "[Keyboard]",
// with at most the flag [$i] after it (immutable then set).
bool HeaderNames(const char* line, size_t length, const char* group, bool& immutable) {
  size_t i = 0;
  while (i < length && IsBlank(line[i])) ++i;
  const size_t n = strlen(group);
  if (i + n + 2 > length || line[i] != '[' || memcmp(line + i + 1, group, n) != 0 ||
      line[i + 1 + n] != ']')
    return false;
  size_t j = i + n + 2;
  immutable = j + 4 <= length && memcmp(line + j, "[$i]", 4) == 0;
  if (immutable) j += 4;
  while (j < length && IsBlank(line[j])) ++j;
  return j == length;
}

// KConfig's mark of a whole file that may not be changed: "[$i]" alone.
bool FileImmutable(const char* line, size_t length) {
  size_t i = 0;
  while (i < length && IsBlank(line[i])) ++i;
  if (i + 4 > length || memcmp(line + i, "[$i]", 4) != 0) return false;
  for (i += 4; i < length; ++i)
    if (!IsBlank(line[i])) return false;
  return true;
}

bool IsHeader(const char* line, size_t length) {
  size_t i = 0;
  while (i < length && IsBlank(line[i])) ++i;
  return i < length && line[i] == '[';
}

// Which of our keys an entry line sets ("RepeatRate=25", "RepeatRate[$i] = 25"),
// or -1; immutable when it carries KConfig's [$i] flag. Flags come in
// brackets that start with '$'; any other bracket is a locale's key.
int EntryKey(const char* line, size_t length, bool& immutable) {
  size_t i = 0;
  while (i < length && IsBlank(line[i])) ++i;
  for (int k = 0; k < kKeys; ++k) {
    const size_t n = strlen(kKeyNames[k]);
    if (length - i < n || memcmp(line + i, kKeyNames[k], n) != 0) continue;
    size_t j = i + n;
    bool flagged = false;
    while (j < length && line[j] == '[') {
      const void* close = memchr(line + j, ']', length - j);
      if (close == nullptr || j + 1 >= length || line[j + 1] != '$') return -1;
      const size_t end = static_cast<size_t>(static_cast<const char*>(close) - line);
      if (memchr(line + j, 'i', end - j) != nullptr) flagged = true;
      j = end + 1;
    }
    while (j < length && IsBlank(line[j])) ++j;
    if (j < length && line[j] == '=') {
      immutable = flagged;
      return k;
    }
  }
  return -1;
}

}  // namespace

// Our three keys set wherever the Keyboard group sets them, those it lacks
// added at the end of its first appearance (or in a group of their own at
// the end); false if the file, the group or one of the keys is immutable.
bool PlanKcminputrc(const char* in, size_t size, const RepeatText& values, SettingsEditPlan& plan) {
  const char* const texts[kKeys] = {"repeat", values.delay, values.rate};
  bool in_group = false, in_first = false, group_seen = false, immutable = false;
  bool written[kKeys] = {};
  size_t insert_at = size;  // after the group's last entry
  for (size_t at = 0; at < size;) {
    const char* line = in + at;
    const char* nl = static_cast<const char*>(memchr(line, '\n', size - at));
    const size_t length = nl != nullptr ? static_cast<size_t>(nl - line) : size - at;
    const size_t next = at + length + (nl != nullptr ? 1 : 0);
    const bool header = IsHeader(line, length);
    if (header) {
      if (FileImmutable(line, length)) return false;
      const bool ours = HeaderNames(line, length, kGroup, immutable);
      if (ours && immutable) return false;
      // A key repeated in a later group of the same name would win.
      in_group = ours;
      in_first = ours && !group_seen;
      if (in_first) {
        group_seen = true;
        insert_at = next;
      }
    }
    int key = -1;
    bool key_immutable = false;
    if (in_group && !header) key = EntryKey(line, length, key_immutable);
    if (key_immutable) return false;
    if (key >= 0) {
      EditText entry;
      Put(entry, kKeyNames[key]);
      Put(entry, "=");
      Put(entry, texts[key]);
      if (entry.full || !PlanChange(plan, in, at, at + length, entry.bytes)) return false;
      written[key] = true;
    }
    if (in_first && length > 0 && line[0] != '#' && !header) insert_at = next;
    at = next;
  }
  // The missing keys at the end of the group, or in a group of their own.
  EditText missing;
  const bool open_line = insert_at == size && size > 0 && in[size - 1] != '\n';
  if (open_line) Put(missing, "\n");
  if (!group_seen) {
    if (size > 0) Put(missing, "\n");  // a blank line between groups
    Put(missing, "[Keyboard]\n");
  }
  bool any = !group_seen;
  for (int k = 0; k < kKeys; ++k) {
    if (written[k]) continue;
    Put(missing, kKeyNames[k]);
    Put(missing, "=");
    Put(missing, texts[k]);
    Put(missing, "\n");
    any = true;
  }
  return !missing.full && (!any || PlanChange(plan, in, insert_at, insert_at, missing.bytes));
}

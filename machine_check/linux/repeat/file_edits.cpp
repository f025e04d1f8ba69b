/*
 * Builds a settings file's new content in memory. PlanChange collects replacements in a plan, and
 * SettingsSplice then copies the old bytes around them into the output. Text that does not fit is
 * refused, never cut.
 */
#include "file_edits.h"

#include <string.h>

namespace {

// false, and nothing added, when it does not fit.
bool Append(SettingsText& text, const char* data, size_t size) {
  if (size > text.capacity - text.size) return false;
  memcpy(text.bytes + text.size, data, size);
  text.size += size;
  return true;
}

}  // namespace

bool SettingsSplice(SettingsText& out, const char* old_bytes, size_t old_size,
                    SettingsChange* changes, int count) {
  // Stable: an insertion at 5 given before a replacement of [5, 8) works; given after it, at is
  // already 8 and the splice fails.
  for (int i = 1; i < count; ++i)
    for (int j = i; j > 0 && changes[j].begin < changes[j - 1].begin; --j) {
      const SettingsChange c = changes[j];
      changes[j] = changes[j - 1];
      changes[j - 1] = c;
    }
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    const SettingsChange& c = changes[i];
    // On failure out keeps the pieces already appended.
    if (c.begin < at || c.end < c.begin || c.end > old_size ||
        !Append(out, old_bytes + at, c.begin - at) || !Append(out, c.text, strlen(c.text)))
      return false;
    at = c.end;
  }
  return Append(out, old_bytes + at, old_size - at);
}

void Put(EditText& text, const char* part) {
  const size_t n = strlen(part);
  // Leaves room for the NUL: 255 characters fit, 256 do not. Once full, shorter parts are dropped
  // too.
  if (text.full || n >= sizeof text.bytes - text.size) {
    text.full = true;
    return;
  }
  memcpy(text.bytes + text.size, part, n + 1);
  text.size += n;
}

bool PlanChange(SettingsEditPlan& plan, const char* in, size_t begin, size_t end,
                const char* text) {
  const size_t n = strlen(text) + 1;
  if (end - begin == n - 1 && memcmp(in + begin, text, n - 1) == 0) return true;
  if (plan.count == SettingsEditPlan::kMaxChanges || n > sizeof plan.text - plan.text_size)
    return false;
  // The change points into this plan's own text, so a copied plan would still point into the
  // original.
  char* at = plan.text + plan.text_size;
  memcpy(at, text, n);
  plan.text_size += n;
  plan.changes[plan.count++] = {begin, end, at};
  return true;
}

bool EditSettings(SettingsPlanner planner, const char* in, size_t size, const RepeatText& values,
                  SettingsText& out) {
  SettingsEditPlan plan;
  return planner(in, size, values, plan) && SettingsSplice(out, in, size, plan.changes, plan.count);
}

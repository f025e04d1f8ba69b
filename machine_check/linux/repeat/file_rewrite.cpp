// A settings file rewritten with care by one of the editors, with the delay
// and the whole rate, as labwc, niri and wayfire take them.
#include <string.h>

#include "file_edits.h"
#include "repeat.h"

namespace {

struct Rewrite {
  SettingsPlanner planner;
  const char* fresh;
  RepeatText values;
};

bool Edit(const char* old_bytes, size_t old_size, bool exists, SettingsText& out, void* context) {
  const Rewrite& r = *static_cast<const Rewrite*>(context);
  if (!exists && r.fresh == nullptr) return false;
  return exists ? EditSettings(r.planner, old_bytes, old_size, r.values, out)
                : EditSettings(r.planner, r.fresh, strlen(r.fresh), r.values, out);
}

}  // namespace

bool RewriteWithWholeRepeat(const char* path, SettingsPlanner planner, const RepeatSetting& setting,
                            const char* fresh) {
  WholeRepeatText text = {};
  FormatWholeRepeat(setting, text);
  Rewrite r = {planner, fresh, {text.delay, text.rate}};
  SettingsRewrite rewrite;
  rewrite.path = path;
  rewrite.edit = Edit;
  rewrite.context = &r;
  rewrite.create = fresh != nullptr;
  rewrite.new_mode = 0644;
  return RewriteSettingsFile(rewrite);
}

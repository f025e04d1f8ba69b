// The settings files some services write, each edited by a pure function
// of its bytes: the values set where the file's own reader finds them, the
// keys missing added once, every other byte kept. False on anything that
// leaves a doubt of how the compositor reads the file: it is left as it is.
#pragma once
#include <stddef.h>

#include "../session/settings_file.h"

// The setting as the file writes it: the delay in milliseconds, the rate
// in characters per second.
struct RepeatText {
  const char* delay;
  const char* rate;
};

// A span [begin, end) of the old content and what stands there instead (an
// insertion where begin == end).
struct SettingsChange {
  size_t begin, end;
  const char* text;
};
// The old content with each change made, the changes given in any order
// (they are sorted here); false when they overlap or it does not fit.
bool SettingsSplice(SettingsText& out, const char* old_bytes, size_t old_size,
                    SettingsChange* changes, int count);

// A short text put together part by part; full, and the part left out,
// when it does not fit (the edit is then refused).
struct EditText {
  char bytes[256] = "";
  size_t size = 0;
  bool full = false;
};
void Put(EditText& text, const char* part);

// What an edit changes: spans of the old bytes each given another text
// (an insertion where begin == end), and the text they point into.
struct SettingsEditPlan {
  static constexpr int kMaxChanges = 16;
  SettingsChange changes[kMaxChanges];
  int count = 0;
  char text[512];  // the new texts, one after another
  size_t text_size = 0;
};
// Adds a change of the old bytes in; one to the text already there is
// none. False when the plan has no room left.
bool PlanChange(SettingsEditPlan& plan, const char* in, size_t begin, size_t end, const char* text);

// The plan of each file's edit, and the edit itself (plan and splice).
bool PlanKcminputrc(const char* in, size_t size, const RepeatText& values, SettingsEditPlan& plan);
bool PlanNiriConfig(const char* in, size_t size, const RepeatText& values, SettingsEditPlan& plan);
bool PlanLabwcRcXml(const char* in, size_t size, const RepeatText& values, SettingsEditPlan& plan);
bool PlanWayfireIni(const char* in, size_t size, const RepeatText& values, SettingsEditPlan& plan);

using SettingsPlanner = bool (*)(const char*, size_t, const RepeatText&, SettingsEditPlan&);
// The old bytes with the planned changes made; false on a doubt or when
// the new content does not fit.
bool EditSettings(SettingsPlanner plan, const char* in, size_t size, const RepeatText& values,
                  SettingsText& out);

struct RepeatSetting;
// The file at path rewritten by planner with the delay and the whole rate
// (RewriteSettingsFile); a missing file is made from fresh, mode 0644, or
// left missing where fresh is nullptr.
bool RewriteWithWholeRepeat(const char* path, SettingsPlanner planner, const RepeatSetting& setting,
                            const char* fresh);

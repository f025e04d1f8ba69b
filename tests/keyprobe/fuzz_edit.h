// What every settings file's fuzz target checks: on any input an editor
// either refuses or plans changes that stay inside the file, each one a
// value of ours or an insertion of our keys, spliced with every other byte
// kept; and its result, edited again, is left as it is (one copy of each
// key, holding our value).
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "machine_check/linux/repeat/file_edits.h"

struct EditFormat {
  SettingsPlanner plan;
  // The old text a change replaces (a value of ours), and an inserted text.
  bool (*replaced_ok)(const std::string& old_text);
  bool (*inserted_ok)(const std::string& text, const RepeatText& values);
  // The file as its real reader reads it holds our values once; or null.
  bool (*read_back_ok)(const std::string& file, const RepeatText& values);
  std::vector<const char*> tokens;  // what the token mode strings together
  std::vector<RepeatText> values;   // as the service writes them
};

// Aborts, saying which property failed, for libFuzzer to keep the input.
inline void Require(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "property failed: %s\n", what);
  abort();
}

// The file under test, shown when a property fails.
inline void Show(const std::string& in) {
  fprintf(stderr, "file: \"");
  for (unsigned char c : in)
    fprintf(stderr, c >= ' ' && c < 0x7F && c != '"' && c != '\\' ? "%c" : "\\x%02x", c);
  fprintf(stderr, "\"\n");
}

// Whether text is made of whole lines, each empty or one of these.
inline bool MadeOf(const std::string& text, const std::vector<std::string>& lines) {
  if (!text.empty() && text.back() != '\n') return false;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    const std::string line = text.substr(at, nl - at);
    at = nl + 1;
    bool known = line.empty();
    for (const std::string& l : lines) known = known || line == l;
    if (!known) return false;
  }
  return true;
}

// The first byte picks the values and whether the rest is the file or a
// string of the format's tokens, one a byte.
inline int FuzzEdit(const EditFormat& format, const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const RepeatText& values = format.values[(data[0] >> 1) % format.values.size()];
  std::string in;
  if (data[0] & 1) {
    in.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  } else {
    for (size_t i = 1; i < size; ++i) in += format.tokens[data[i] % format.tokens.size()];
  }
  SettingsEditPlan plan;
  if (!format.plan(in.data(), in.size(), values, plan)) return 0;
  if (getenv("FUZZ_SHOW") != nullptr) Show(in);
  std::vector<SettingsChange> changes(plan.changes, plan.changes + plan.count);
  for (const SettingsChange& c : changes) {
    Require(c.begin <= c.end && c.end <= in.size(), "a change inside the file");
    if (c.begin < c.end)
      Require(format.replaced_ok(in.substr(c.begin, c.end - c.begin)), "only a value replaced");
    // An empty value given ours, or our keys added.
    else
      Require(strcmp(c.text, values.delay) == 0 || strcmp(c.text, values.rate) == 0 ||
                  format.inserted_ok(c.text, values),
              "only our keys inserted");
  }
  std::vector<char> bytes(in.size() + 1024);
  SettingsText out = {bytes.data(), 0, bytes.size()};
  Require(EditSettings(format.plan, in.data(), in.size(), values, out), "the plan spliced");
  const std::string edited(out.bytes, out.size);
  // Every byte outside the changes, in order, and the changes' texts between.
  std::sort(changes.begin(), changes.end(),
            [](const SettingsChange& a, const SettingsChange& b) { return a.begin < b.begin; });
  std::string expected;
  size_t at = 0;
  for (const SettingsChange& c : changes) {
    Require(c.begin >= at, "changes apart");
    expected += in.substr(at, c.begin - at) + c.text;
    at = c.end;
  }
  expected += in.substr(at);
  Require(edited == expected, "every other byte kept");
  // Edited again: nothing to change, every value ours already, once.
  SettingsEditPlan again;
  Require(format.plan(edited.data(), edited.size(), values, again) && again.count == 0,
          "the result edited again is left as it is");
  if (format.read_back_ok != nullptr)
    Require(format.read_back_ok(edited, values), "read back as the real reader reads it");
  return 0;
}

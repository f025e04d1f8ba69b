// libFuzzer target: niri's config.kdl editor.
#include "tests/keyprobe/fuzz_edit.h"

namespace {

// Runs PlanNiriConfig through FuzzEdit, which asks Replaced about each non-empty stretch the plan
// overwrites, and Inserted about added text that is not simply one of the two values. Replaced
// accepts bare digits only, so a plan overwriting a quote or a brace aborts the run. With no
// reader for the result, the second plan is what shows the values in place.
bool Replaced(const std::string& old) {
  return !old.empty() && old.find_first_not_of("0123456789") == std::string::npos;
}

bool Inserted(const std::string& text, const RepeatText& v) {
  // The two closing braces differ by indentation: the one at four spaces ends keyboard, the one at
  // the margin ends input.
  return MadeOf(text, {"input {", "    keyboard {", "    }", "}",
                       std::string("        repeat-delay ") + v.delay,
                       std::string("        repeat-rate ") + v.rate});
}

// Bytes 00 04 07 0C pick 500 and 30 and spell "repeat-rate 25".
const EditFormat kFormat = {PlanNiriConfig,
                            Replaced,
                            Inserted,
                            nullptr,
                            {"input",
                             "\"input\"",
                             "keyboard",
                             "\"keyboard\"",
                             "repeat-rate",
                             "repeat-delay",
                             "\"repeat-rate\"",
                             " ",
                             "\n",
                             ";",
                             "{",
                             "}",
                             "25",
                             "\"x\"",
                             "//",
                             "/*",
                             "*/",
                             "/-",
                             "\\",
                             "\"",
                             "r#\"",
                             "#",
                             "\xEF\xBB\xBF",
                             "\r\n",
                             "include",
                             "x=1",
                             "(t)",
                             "touchpad",
                             "\xE2\x80\xA8"},
                            {{"500", "30"}, {"250", "11"}}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzEdit(kFormat, data, size);
}

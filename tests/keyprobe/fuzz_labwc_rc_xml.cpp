// libFuzzer target: labwc's rc.xml editor.
#include "tests/keyprobe/fuzz_edit.h"

namespace {

// Runs PlanLabwcRcXml through FuzzEdit without a reader of its own: the result is judged by the
// changes' texts, by the splice and by a second plan that must find nothing to change. Replaced
// keeps a replacement inside character data, since old text holding a '<' would reach into a tag.
bool Replaced(const std::string& old) { return old.find('<') == std::string::npos; }

bool Inserted(const std::string& text, const RepeatText& v) {
  // MadeOf compares whole lines, indentation included, and wants a final newline; the order and
  // pairing of the tags are not compared.
  return MadeOf(text, {"  <keyboard>", "  </keyboard>",
                       std::string("    <repeatRate>") + v.rate + "</repeatRate>",
                       std::string("    <repeatDelay>") + v.delay + "</repeatDelay>"});
}

// In token mode a byte indexes this list modulo its length: 02 02 06 0B 07 picks 250 and 11, then
// spells an opening keyboard tag and a repeatRate element holding 25.
const EditFormat kFormat = {PlanLabwcRcXml,
                            Replaced,
                            Inserted,
                            nullptr,
                            {"<labwc_config>",
                             "</labwc_config>",
                             "<keyboard>",
                             "</keyboard>",
                             "<Keyboard>",
                             "<keyboard/>",
                             "<repeatRate>",
                             "</repeatRate>",
                             "<repeatDelay>",
                             "</repeatDelay>",
                             "<RepeatRate>",
                             "25",
                             " ",
                             "\n",
                             "<!--",
                             "-->",
                             "<?xml?>",
                             "<![CDATA[",
                             "]]>",
                             "<mouse>",
                             "</mouse>",
                             "\"",
                             "'",
                             ">",
                             "<",
                             "/>",
                             " a=\">\""},
                            {{"500", "30"}, {"250", "11"}}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzEdit(kFormat, data, size);
}

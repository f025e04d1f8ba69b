// The settings files' editors, one table each: the file before and after,
// or nullptr where the file is to be left as it is.
#include <gtest/gtest.h>

#include <string>

#include "machine_check/linux/repeat/file_edits.h"

namespace {

using namespace std::string_literals;

// One file edit: the name labels a failure, and the two texts are compared byte for byte, spacing
// and comments included.
struct Row {
  const char* name;
  // A std::string rather than a pointer, since one row holds a NUL byte and a plain C string would
  // end there.
  std::string before;
  const char* after;  // nullptr: refused
};

// Delay first, then rate, as the decimal text that goes into the files: 500 ends up in the delay
// keys and 30 in the rate keys.
constexpr RepeatText kValues = {"500", "30"};

// The edit, or "<refused>"; an edit's result edited again is the same.
std::string Edited(SettingsPlanner plan, const std::string& before) {
  // The caller supplies the output buffer. The three values are its start, the bytes used so far
  // and its capacity, so an expected result has to fit in 4096 bytes.
  char bytes[4096];
  SettingsText out = {bytes, 0, sizeof bytes};
  // A refusal becomes a text of its own, so a failing row prints either the unwanted result or the
  // unwanted refusal in the same way.
  if (!EditSettings(plan, before.data(), before.size(), kValues, out)) return "<refused>";
  // This must be a copy: the second edit writes into the same buffer, while its input and the
  // comparison below still need the first result.
  const std::string after(bytes, out.size);
  SettingsText again = {bytes, 0, sizeof bytes};
  // The editor must accept its own output. This catches added text that it could not parse again,
  // or that it would add once more on each run.
  EXPECT_TRUE(EditSettings(plan, after.data(), after.size(), kValues, again)) << after;
  EXPECT_EQ(std::string(bytes, again.size), after) << "a second edit changes it again";
  return after;
}

// Runs one editor over its table. A mismatch does not stop the loop, so one run reports all the
// failing rows, each with its name.
void Check(SettingsPlanner plan, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Edited(plan, row.before), row.after != nullptr ? row.after : "<refused>");
  }
}

// A key that exists is rewritten as name=value, losing spaces and a [$e] flag: " RepeatRate = 25"
// becomes "RepeatRate=30". Missing keys follow the group's last entry, before any blank line or
// comment, in the order KeyRepeat, RepeatDelay, RepeatRate. A missing group goes at the end after
// a blank line, or without one if the file is empty. The editor sets three keys here, as
// KeyRepeat=repeat is wanted too.
TEST(SettingsEdits, Kcminputrc) {
  // Names match whole: RepeatRateX, RepeatRate[de] and the group [Keyboard][Layout] are left
  // untouched. With two [Keyboard] groups, existing keys are set wherever they stand, and only
  // those found in neither are added, to the first. The mark [$i] refuses the edit on the file, on
  // the group or on one of the keys, but not on a localized key such as RepeatDelay[de].
  Check(
      PlanKcminputrc,
      {
          {"plain", "[Keyboard]\nRepeatRate=25\nRepeatDelay=600\nKeyRepeat=repeat\n",
           "[Keyboard]\nRepeatRate=30\nRepeatDelay=500\nKeyRepeat=repeat\n"},
          {"already set", "[Keyboard]\nKeyRepeat=repeat\nRepeatDelay=500\nRepeatRate=30\n",
           "[Keyboard]\nKeyRepeat=repeat\nRepeatDelay=500\nRepeatRate=30\n"},
          {"missing keys after the group's last entry, spaced key rewritten",
           "[Keyboard]\nNumLock=0\n RepeatRate = 25\n\n# mine\n[Mouse]\nX=1\n",
           "[Keyboard]\nNumLock=0\nRepeatRate=30\nKeyRepeat=repeat\nRepeatDelay=500\n\n# "
           "mine\n[Mouse]\nX=1\n"},
          {"missing group", "[Mouse]\nX=1\n",
           "[Mouse]\nX=1\n\n[Keyboard]\nKeyRepeat=repeat\nRepeatDelay=500\nRepeatRate=30\n"},
          {"empty file", "", "[Keyboard]\nKeyRepeat=repeat\nRepeatDelay=500\nRepeatRate=30\n"},
          {"no final newline", "[Keyboard]\nRepeatRate=25",
           "[Keyboard]\nRepeatRate=30\nKeyRepeat=repeat\nRepeatDelay=500\n"},
          {"a second group of the name: its keys set too, the missing ones in the first",
           "[Keyboard]\nNumLock=0\n[Mouse]\nX=1\n[Keyboard]\nRepeatRate=25\n",
           "[Keyboard]\nNumLock=0\nKeyRepeat=repeat\nRepeatDelay=500\n[Mouse]\nX=1\n[Keyboard]"
           "\nRepeatRate=30\n"},
          {"a nested group is another group", "[Keyboard][Layout]\nRepeatRate=1\n",
           "[Keyboard][Layout]\nRepeatRate=1\n\n[Keyboard]\nKeyRepeat=repeat\nRepeatDelay="
           "500\nRepeatRate=30\n"},
          {"a key of the same start is another key", "[Keyboard]\nRepeatRateX=1\n",
           "[Keyboard]\nRepeatRateX=1\nKeyRepeat=repeat\nRepeatDelay=500\nRepeatRate=30\n"},
          {"a localized key is another key", "[Keyboard]\nRepeatRate[de]=20\nRepeatRate=25\n",
           "[Keyboard]\nRepeatRate[de]=20\nRepeatRate=30\nKeyRepeat=repeat\nRepeatDelay=500\n"},
          {"a localized key immutable is another key's mark", "[Keyboard]\nRepeatDelay[de][$i]=1\n",
           "[Keyboard]\nRepeatDelay[de][$i]=1\nKeyRepeat=repeat\nRepeatDelay=500\nRepeatRate=30\n"},
          {"a flag other than [$i] on a key", "[Keyboard]\nRepeatRate[$e]=25\n",
           "[Keyboard]\nRepeatRate=30\nKeyRepeat=repeat\nRepeatDelay=500\n"},
          {"file immutable", "[$i]\n[Keyboard]\nRepeatRate=1\n", nullptr},
          {"group immutable", "[Keyboard][$i]\nRepeatRate=1\n", nullptr},
          {"key immutable", "[Keyboard]\nRepeatDelay[$i]=600\n", nullptr},
      });
}

// Only the number is replaced, so a trailing comment or semicolon on the line survives. Missing
// parts are added just before the closing brace of the node they belong to, or at the end of the
// file when input itself is missing. When other text stands before that brace, a line break is put
// in first, as in "input { keyboard { } }". The keys count only inside keyboard inside input; the
// same names under output or touchpad stay as they are.
TEST(SettingsEdits, NiriConfig) {
  // Serves as both the before and the after text of a row: a file that already has the values must
  // come back byte for byte.
  const char* keyboard =
      "input {\n    keyboard {\n        repeat-delay 500\n        repeat-rate 30\n    }\n}\n";
  Check(
      PlanNiriConfig,
      {
          {"plain",
           "input {\n    keyboard {\n        repeat-delay 600 // mine\n        repeat-rate 25;\n   "
           " }\n}\n",
           "input {\n    keyboard {\n        repeat-delay 500 // mine\n        repeat-rate 30;\n   "
           " }\n}\n"},
          {"already set", keyboard, keyboard},
          {"missing key at the end of keyboard",
           "input {\n    keyboard {\n        xkb { layout \"us\"; }\n        repeat-delay 600\n    "
           "}\n}\n",
           "input {\n    keyboard {\n        xkb { layout \"us\"; }\n        repeat-delay 500\n    "
           "    repeat-rate 30\n    }\n}\n"},
          {"missing keyboard", "input {\n    touchpad { tap; }\n}\n",
           "input {\n    touchpad { tap; }\n    keyboard {\n        repeat-delay 500\n        "
           "repeat-rate 30\n    }\n}\n"},
          {"missing input, no final newline", "binds { }",
           "binds { }\ninput {\n    keyboard {\n        repeat-delay 500\n        repeat-rate 30\n "
           "   }\n}\n"},
          {"a brace after other text: the keys on lines of their own", "input { keyboard { } }\n",
           "input { keyboard { \n        repeat-delay 500\n        repeat-rate 30\n} }\n"},
          {"keys elsewhere are not ours",
           "output \"x\" { repeat-rate 1; }\ninput { touchpad { repeat-rate 2; } }\n",
           "output \"x\" { repeat-rate 1; }\ninput { touchpad { repeat-rate 2; } \n    keyboard {\n"
           "        repeat-delay 500\n        repeat-rate 30\n    }\n}\n"},
          {"comments and strings hide what they hold",
           "/* input { /* nested */ keyboard { } */\n// input {\nspawn \"input {\"\ninput {\n}\n",
           "/* input { /* nested */ keyboard { } */\n// input {\nspawn \"input {\"\ninput {\n"
           "    keyboard {\n        repeat-delay 500\n        repeat-rate 30\n    }\n}\n"},
          {"CRLF lines", "input {\r\n    keyboard {\r\n        repeat-rate 25\r\n    }\r\n}\r\n",
           "input {\r\n    keyboard {\r\n        repeat-rate 30\r\n        repeat-delay 500\n    "
           "}\r\n}\r\n"},
          {"a byte order mark",
           "\xEF\xBB\xBFinput {\n    keyboard {\n        repeat-rate 25\n    }\n}\n",
           "\xEF\xBB\xBFinput {\n    keyboard {\n        repeat-rate 30\n        repeat-delay "
           "500\n    }\n}\n"},
          {"quoted node names", "\"input\" { \"keyboard\" { \"repeat-rate\" 25; }\n}\n",
           "\"input\" { \"keyboard\" { \"repeat-rate\" 30; \n        repeat-delay 500\n}\n}\n"},
          {"input twice", "input { }\ninput { }\n", nullptr},
          {"keyboard twice", "input { keyboard { }\nkeyboard { } }\n", nullptr},
          {"a key twice", "input { keyboard { repeat-rate 1; repeat-rate 2; } }\n", nullptr},
          {"a key not a plain integer", "input { keyboard { repeat-rate 1.5; } }\n", nullptr},
          {"a key with two values", "input { keyboard { repeat-rate 1 2; } }\n", nullptr},
          {"a key with a string", "input { keyboard { repeat-rate \"25\"; } }\n", nullptr},
          {"a key with a property", "input { keyboard { repeat-rate x=1 25; } }\n", nullptr},
          {"a key with children", "input { keyboard { repeat-rate 25 { } } }\n", nullptr},
          {"input without a block", "input\n", nullptr},
          {"a slashdash", "input { /-keyboard { repeat-delay 1; } }\n", nullptr},
          {"an include", "include \"other.kdl\"\ninput { }\n", nullptr},
          {"a raw string", "binds { Mod+T { spawn r#\"foot\"#; } }\n", nullptr},
          {"a type annotation", "(t)input { }\n", nullptr},
          {"a line continuation", "input \\\n{ }\n", nullptr},
          {"a brace left open", "input { keyboard {\n", nullptr},
          {"a brace too many", "input { }\n}\n", nullptr},
          {"a comment left open", "input { } /* \n", nullptr},
          {"a string left open", "spawn \"x\n", nullptr},
          {"a quoted name with an escape", "\"inp\\u{75}t\" { }\n", nullptr},
          {"a Unicode newline ending a comment", "// x\xE2\x80\xA8input { keyboard { } }\n",
           nullptr},
          {"a Unicode space", "input\xC2\xA0{ }\n", nullptr},
          {"a byte order mark not at the start", "input \xEF\xBB\xBF{ }\n", nullptr},
          {"a form feed", "input {\f}\n", nullptr},
      });
}

// The whole content of an element is replaced, so " 25 " with its spaces becomes "30". Element
// names match in any case and keep their spelling, while an added element uses the standard one.
// The root may have any name, as the rows with a root called c show. A keyboard inside a comment
// is not found, nor is a repeatRate under mouse changed, and ">" or "/>" inside a quoted attribute
// does not end the tag.
TEST(SettingsEdits, LabwcRcXml) {
  // A root with nothing in it, so the edit has to add the keyboard element together with both
  // keys, the rate before the delay.
  const char* fresh = "<?xml version=\"1.0\"?>\n<labwc_config>\n</labwc_config>\n";
  // A value holding a comment, an element or CDATA is refused instead of being replaced, since
  // that would delete more than a number. Doubled elements, a second root and an unclosed tag are
  // refused too. An empty file is also refused because it has no root to add to, whereas the
  // kcminputrc and Wayfire editors start a new section in one.
  Check(
      PlanLabwcRcXml,
      {
          {"plain",
           "<labwc_config>\n  <keyboard>\n    <repeatRate>25</repeatRate>\n    "
           "<repeatDelay>600</repeatDelay>\n"
           "  </keyboard>\n</labwc_config>\n",
           "<labwc_config>\n  <keyboard>\n    <repeatRate>30</repeatRate>\n    "
           "<repeatDelay>500</repeatDelay>\n"
           "  </keyboard>\n</labwc_config>\n"},
          {"already set",
           "<c><keyboard><repeatRate>30</repeatRate><repeatDelay>500</repeatDelay></keyboard></c>",
           "<c><keyboard><repeatRate>30</repeatRate><repeatDelay>500</repeatDelay></keyboard></c>"},
          {"labwc's empty file", fresh,
           "<?xml version=\"1.0\"?>\n<labwc_config>\n  <keyboard>\n    "
           "<repeatRate>30</repeatRate>\n"
           "    <repeatDelay>500</repeatDelay>\n  </keyboard>\n</labwc_config>\n"},
          {"missing key, names in another case",
           "<labwc_config>\n  <Keyboard>\n    <RepeatRate> 25 </RepeatRate>\n  "
           "</Keyboard>\n</labwc_config>\n",
           "<labwc_config>\n  <Keyboard>\n    <RepeatRate>30</RepeatRate>\n    "
           "<repeatDelay>500</repeatDelay>\n"
           "  </Keyboard>\n</labwc_config>\n"},
          {"keys elsewhere, comments, attributes with '>'",
           "<!-- <keyboard> --><c a=\"x>y\"><mouse><repeatRate>1</repeatRate></mouse><keyboard "
           "n='>'>"
           "<repeatRate>2</repeatRate></keyboard></c>",
           "<!-- <keyboard> --><c a=\"x>y\"><mouse><repeatRate>1</repeatRate></mouse><keyboard "
           "n='>'>"
           "<repeatRate>30</repeatRate>    <repeatDelay>500</repeatDelay>\n</keyboard></c>"},
          {"a '/>' inside an attribute does not end the element",
           "<c><keyboard a=\"/>\"><repeatRate>2</repeatRate></keyboard></c>",
           "<c><keyboard a=\"/>\"><repeatRate>30</repeatRate>    "
           "<repeatDelay>500</repeatDelay>\n</keyboard></c>"},
          {"a comment inside a value",
           "<c><keyboard><repeatRate>25<!-- fast --></repeatRate></keyboard></c>", nullptr},
          {"markup inside a value", "<c><keyboard><repeatRate><b/>25</repeatRate></keyboard></c>",
           nullptr},
          {"CDATA inside a value",
           "<c><keyboard><repeatRate><![CDATA[25]]></repeatRate></keyboard></c>", nullptr},
          {"keyboard twice", "<c><keyboard/><keyboard></keyboard></c>", nullptr},
          {"a key twice",
           "<c><keyboard><repeatRate>1</repeatRate><repeatRate>2</repeatRate></keyboard></c>",
           nullptr},
          {"a second root", "<c></c><d></d>", nullptr},
          {"a tag left open", "<c><keyboard>", nullptr},
          {"no root", "", nullptr},
      });
}

// Only the value changes, so the spacing around "=" and a trailing comment stay: "kb_repeat_rate =
// 25 # mine" keeps its note and "kb_repeat_delay=600" stays without spaces. Added keys are written
// with spaces, after the last line of [input] and before the blank line that follows it. A last
// line without a newline gets one first, or the added key would run on from it. An escaped "#"
// does not start a comment.
TEST(SettingsEdits, WayfireIni) {
  // A backslash at the end of a line joins the next line to it. In the plain row that happens
  // within [core] and does no harm, but where the joined line looks like the [input] header or one
  // of the keys, it is really part of the value above, so the file is refused. Doubled sections or
  // keys, a line in [input] without "=", and "[ input ]" with inner spaces are refused as well.
  // The s suffix on the NUL row keeps the bytes after the NUL in the string.
  Check(
      PlanWayfireIni,
      {
          {"plain",
           "[core]\nplugins = a \\\n  b\n\n[input]\nxkb_layout = us\nkb_repeat_rate = 25 # "
           "mine\nkb_repeat_delay=600\n",
           "[core]\nplugins = a \\\n  b\n\n[input]\nxkb_layout = us\nkb_repeat_rate = 30 # "
           "mine\nkb_repeat_delay=500\n"},
          {"already set", "[input]\nkb_repeat_delay = 500\nkb_repeat_rate = 30\n",
           "[input]\nkb_repeat_delay = 500\nkb_repeat_rate = 30\n"},
          {"missing key after [input]'s last line; a key of another section not ours",
           "[input]\nkb_repeat_delay = 250\n\n[other]\nkb_repeat_rate = 1\n",
           "[input]\nkb_repeat_delay = 500\nkb_repeat_rate = 30\n\n[other]\nkb_repeat_rate = 1\n"},
          {"missing section; an escaped '#' not a comment", "[core]\nxwayland = true \\# [input]",
           "[core]\nxwayland = true \\# [input]\n\n[input]\nkb_repeat_delay = 500\nkb_repeat_rate "
           "= 30\n"},
          {"empty file", "", "[input]\nkb_repeat_delay = 500\nkb_repeat_rate = 30\n"},
          {"[input] last, no final newline", "[input]\nkb_repeat_rate = 9",
           "[input]\nkb_repeat_rate = 30\nkb_repeat_delay = 500\n"},
          {"a header with a comment and spaces around it", "  [input]  # keys\nkb_repeat_rate=1\n",
           "  [input]  # keys\nkb_repeat_rate=30\nkb_repeat_delay = 500\n"},
          {"a commented header", "# [input]\n",
           "# [input]\n\n[input]\nkb_repeat_delay = 500\nkb_repeat_rate = 30\n"},
          {"[input] twice", "[input]\nkb_repeat_rate = 1\n[input]\n", nullptr},
          {"a key twice", "[input]\nkb_repeat_rate = 1\nkb_repeat_rate = 2\n", nullptr},
          {"a key continued", "[input]\nkb_repeat_rate = \\\n  1\n", nullptr},
          {"a line of [input] that is no option", "[input]\nkb_repeat_delay\n", nullptr},
          {"a header continued", "[input\\\n]\n", nullptr},
          {"a NUL", "[input]\nkb_repeat_rate = 1\0\n"s, nullptr},
          {"a continued line before [input]",
           "[core]\nplugins = a \\\n[input]\nkb_repeat_rate = 1\n", nullptr},
          {"a continued line before a key", "[input]\nx = a \\\nkb_repeat_rate = 1\n", nullptr},
          {"[ input ]", "[ input ]\nkb_repeat_rate = 1\n", nullptr},
      });
}

}  // namespace

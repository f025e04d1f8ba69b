// One compiled terminfo entry, read as ncurses reads it. Entries are put
// together here byte by byte so that each row can damage one thing; the
// verdicts are ncurses' own (infocmp -x and tput on the same bytes, which
// terminfo_entries.py checks over a corpus).
#include "console/linux/terminfo_entry.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kClear = 5, kCup = 10, kCsr = 3, kHome = 12, kEd = 7;

void Put16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// The parts of an entry, each given in full so that a row can make any of
// them wrong.
struct Pieces {
  bool wide = false;  // numbers of 32 bits
  std::string names = "t|test";
  int bools = 1;
  int numbers = 1;
  std::map<int, std::string> strings = {{kCup, "\x1b[%i%p1%d;%p2%dH"}, {kClear, "\x1b[H\x1b[2J"}};
  int string_count = -1;  // -1: one past the highest index given
  // Header fields as written; -1 for the true value.
  int names_size = -1, table_size = -1;
  Bytes table;               // when not empty, the string table in place of the strings'
  std::vector<int> offsets;  // when not empty, the offsets in place of the strings'
  Bytes extended;            // bytes after the standard part
};

Bytes Entry(const Pieces& p) {
  Bytes names(p.names.begin(), p.names.end());
  if (!names.empty()) names.push_back(0);
  int count = p.string_count;
  if (count < 0) count = p.strings.empty() ? 0 : p.strings.rbegin()->first + 1;
  Bytes offsets, table;
  for (int i = 0; i < count; ++i) {
    const auto s = p.strings.find(i);
    if (s == p.strings.end()) {
      Put16(offsets, -1);
      continue;
    }
    Put16(offsets, static_cast<int>(table.size()));
    table.insert(table.end(), s->second.begin(), s->second.end());
    table.push_back(0);
  }
  if (!p.offsets.empty()) {
    offsets.clear();
    for (int o : p.offsets) Put16(offsets, o);
  }
  if (!p.table.empty()) table = p.table;
  Bytes e;
  Put16(e, p.wide ? 01036 : 0432);
  Put16(e, p.names_size >= 0 ? p.names_size : static_cast<int>(names.size()));
  Put16(e, p.bools);
  Put16(e, p.numbers);
  Put16(e, count);
  Put16(e, p.table_size >= 0 ? p.table_size : static_cast<int>(table.size()));
  e.insert(e.end(), names.begin(), names.end());
  for (int i = 0; i < p.bools; ++i) e.push_back(1);
  if (e.size() % 2) e.push_back(0);
  for (int i = 0; i < p.numbers; ++i) {
    Put16(e, 80);
    if (p.wide) Put16(e, 0);
  }
  e.insert(e.end(), offsets.begin(), offsets.end());
  e.insert(e.end(), table.begin(), table.end());
  if (!p.extended.empty()) {
    if (e.size() % 2) e.push_back(0);
    e.insert(e.end(), p.extended.begin(), p.extended.end());
  }
  return e;
}

std::string Verdict(const Bytes& e) {
  const TerminfoScreen t = ReadTerminfoEntry(e.data(), e.size());
  if (!t.known) return "unknown";
  auto name = [](StringForm f) {
    return f == StringForm::kAnsi ? "ansi" : f == StringForm::kOther ? "other" : "absent";
  };
  return std::string("cup=") + name(t.cursor_address) + " clear=" + name(t.clear_screen) +
         " csr=" + name(t.change_scroll_region);
}

struct Row {
  const char* what;
  Pieces parts;
  const char* verdict;
};

Pieces With(std::map<int, std::string> strings) {
  Pieces p;
  p.strings = std::move(strings);
  return p;
}

Pieces WithCup(const std::string& cup) {
  Pieces p;
  p.strings[kCup] = cup;
  return p;
}

Pieces WithClear(const std::string& clear) {
  Pieces p;
  p.strings[kClear] = clear;
  return p;
}

Pieces WithCsr(const std::string& csr) {
  Pieces p;
  p.strings[kCsr] = csr;
  return p;
}

template <typename F>
Pieces Make(F f) {
  Pieces p;
  f(p);
  return p;
}

void Check(const std::vector<Row>& rows) {
  for (const Row& r : rows) EXPECT_EQ(Verdict(Entry(r.parts)), r.verdict) << r.what;
}

TEST(TerminfoEntry, TheStringsOfWholeEntries) {
  const char* const ansi_only = "cup=ansi clear=ansi csr=absent";
  Check({
      {"cup and clear", Pieces{}, ansi_only},
      {"32-bit numbers", Make([](Pieces& p) { p.wide = true; }), ansi_only},
      {"with a scroll region", WithCsr("\x1b[%i%p1%d;%p2%dr"), "cup=ansi clear=ansi csr=ansi"},
      {"no strings", With({}), "cup=absent clear=absent csr=absent"},
      {"cup absent (-1), cancelled (-2)", Make([](Pieces& p) {
         p.strings = {{kClear, "\x1b[2J"}};
         p.string_count = kCup + 1;
       }),
       "cup=absent clear=ansi csr=absent"},
      {"strings stop before cup", Make([](Pieces& p) { p.string_count = kCup; }),
       "cup=absent clear=ansi csr=absent"},
  });
}

// Damage: an entry ncurses refuses is unknown; a string it drops is absent.
TEST(TerminfoEntry, DamagedEntriesAsNcursesReadsThem) {
  const Bytes whole = Entry(Pieces{});
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    const Bytes part(whole.begin(), whole.begin() + static_cast<long>(cut));
    const std::string v = Verdict(part);
    // The names may be cut short (ncurses fills them in); nothing after.
    EXPECT_EQ(v, cut < 12 || cut >= 12 + 7 ? "unknown" : v) << "cut at " << cut;
  }
  Bytes unterminated = Entry(Pieces{});
  unterminated.back() = 'H';  // cup, the last string, runs to the table's end
  EXPECT_EQ(Verdict(unterminated), "cup=absent clear=ansi csr=absent");

  Check({
      {"cup runs to the table's end with no NUL", Make([](Pieces& p) {
         p.strings = {};
         p.string_count = 11;
         p.offsets = {-1, -1, -1, -1, -1, 0, -1, -1, -1, -1, 5};
         p.table = {0x1b, '[', '2', 'J', 0,   0x1b, '[', '%', 'i', '%', 'p',
                    '1',  '%', 'd', ';', '%', 'p',  '2', '%', 'd', 'H'};
       }),
       "cup=absent clear=ansi csr=absent"},
      {"names section of size 0", Make([](Pieces& p) {
         p.names = "";
         p.names_size = 0;
       }),
       "cup=ansi clear=ansi csr=absent"},
      {"no strings but a 580-byte table", Make([](Pieces& p) {
         p.strings = {};
         p.table = Bytes(580, 'x');
       }),
       "unknown"},
      {"an offset to the table's end",
       Make([](Pieces& p) { p.offsets = {-1, -1, -1, -1, -1, 0, -1, -1, -1, -1, 25}; }),
       "cup=absent clear=ansi csr=absent"},
      {"an offset below -2",
       Make([](Pieces& p) { p.offsets = {-1, -1, -1, -1, -1, -3, -1, -1, -1, -1, 8}; }),
       "cup=ansi clear=absent csr=absent"},
      {"an offset past the table's end",
       Make([](Pieces& p) { p.offsets = {-1, -1, -1, -1, -1, 0, -1, -1, -1, -1, 26}; }),
       "cup=absent clear=ansi csr=absent"},
      // More than ncurses knows of are read, and passed over.
      {"45 booleans", Make([](Pieces& p) { p.bools = 45; }), "cup=ansi clear=ansi csr=absent"},
      {"40 numbers", Make([](Pieces& p) { p.numbers = 40; }), "cup=ansi clear=ansi csr=absent"},
      {"2047 strings", Make([](Pieces& p) { p.string_count = 2047; }),
       "cup=ansi clear=ansi csr=absent"},
      {"2048 strings: 4096 bytes of offsets, more than a 16-bit entry may hold",
       Make([](Pieces& p) { p.string_count = 2048; }), "unknown"},
      {"2048 strings in a 32-bit entry", Make([](Pieces& p) {
         p.wide = true;
         p.string_count = 2048;
       }),
       "cup=ansi clear=ansi csr=absent"},
      {"a negative boolean count", Make([](Pieces& p) { p.bools = 0xFFFF; }), "unknown"},
      {"a negative number count", Make([](Pieces& p) {
         p.numbers = 0xFFFF;
         p.bools = 0;
       }),
       "unknown"},
      {"a negative string count", Make([](Pieces& p) { p.string_count = 0xFFFF; }), "unknown"},
      {"a negative names size", Make([](Pieces& p) { p.names_size = 0xFFFF; }), "unknown"},
      {"a negative table size", Make([](Pieces& p) { p.table_size = 0xFFFF; }), "unknown"},
      {"a table longer than the file", Make([](Pieces& p) { p.table_size = 100; }), "unknown"},
      {"a whole extended part", Make([](Pieces& p) {
         // one boolean, no numbers, no strings: a name offset, 2 bytes of names
         p.extended = {1, 0, 0, 0, 0, 0, 1, 0, 2, 0, 1, 0, 0, 0, 'x', 0};
       }),
       "cup=ansi clear=ansi csr=absent"},
      {"an extended part cut short",
       Make([](Pieces& p) { p.extended = {1, 0, 0, 0, 0, 0, 1, 0, 2, 0, 1, 0, 0, 0, 'x'}; }),
       "unknown"},
      {"an extended header with a negative count",
       Make([](Pieces& p) { p.extended = {1, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}; }), "unknown"},
      {"an extended header of nothing but zeros is none",
       Make([](Pieces& p) { p.extended = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}; }),
       "cup=ansi clear=ansi csr=absent"},
      {"nor is one with no count above 0",
       Make([](Pieces& p) { p.extended = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}; }),
       "cup=ansi clear=ansi csr=absent"},
      {"fewer than ten bytes after the strings are no extended part",
       Make([](Pieces& p) { p.extended = {1, 0, 1, 0, 1, 0, 1, 0, 1}; }),
       "cup=ansi clear=ansi csr=absent"},
      {"a 16-bit entry's extended part may not name 2048 capabilities",
       Make([](Pieces& p) { p.extended = {0, 8, 0, 0, 0, 0, 0, 0, 0, 0}; }), "unknown"},
  });

  Bytes magic = Entry(Pieces{});
  magic[0] = 0x1B;
  EXPECT_EQ(Verdict(magic), "unknown");
  // Names longer than 512 bytes: ncurses reads the rest as what follows.
  Pieces long_names;
  long_names.names = std::string(600, 'n');
  long_names.bools = 0;
  long_names.numbers = 0;
  EXPECT_EQ(Verdict(Entry(long_names)), "unknown");
  // Beyond the 32769 bytes ncurses reads, nothing counts.
  Bytes tail = Entry(Pieces{});
  tail.resize(40000, 0);
  EXPECT_EQ(Verdict(tail), "cup=ansi clear=ansi csr=absent");
}

// The forms of the strings: only those that send what the screen sends.
TEST(TerminfoEntry, Forms) {
  struct FormRow {
    Pieces parts;
    const char* verdict;
  };
  const char* const ok = "cup=ansi clear=ansi csr=absent";
  const char* const bad_cup = "cup=other clear=ansi csr=absent";
  const char* const bad_clear = "cup=ansi clear=other csr=absent";
  const std::vector<FormRow> rows = {
      {WithCup("\x1b[%i%p1%d;%p2%dH$<5>"), ok},
      {WithCup("%i\x1b[%p1%d;%p2%dH"), ok},
      {WithCup("\x9b%i%p1%d;%p2%dH"), ok},
      {WithCup("\x1b[%i%i%p1%d;%p2%dH"), ok},     // counted from 1 once
      {WithCup("\x1b[%p1%d;%p2%dH"), bad_cup},    // from 0
      {WithCup("\x1b[%i%p2%d;%p1%dH"), bad_cup},  // column first
      {WithCup("\x1b[%i%p1%2d;%p2%2dH"), bad_cup},
      {WithCup("\x1b[%i%p1%03d;%p2%03dH"), bad_cup},
      {WithCup("\x1b[%i%p1%d;%p2%df"), bad_cup},
      {WithCup("\x1b[%p1%i%d;%p2%dH"), bad_cup},  // %i after the row is taken
      {WithCup("\x1b[%%i%p1%d;%p2%dH"), bad_cup},
      {WithCup("\x1bY%p1%' '%+%c%p2%' '%+%c"), bad_cup},  // vt52
      {WithCup("\x1b[%i%p1%d;%p2%dH\x1b[%i%p1%d;%p2%dH\x1b[%i%p1%d;%p2%dH\x1b[%i%p1%d;%p2%dH"),
       bad_cup},
      {WithCup("\x1b[%i%p1%d;%p2%dH$<"), bad_cup},
      {WithCup("\x1b[%i%p1%d;%p2%dH$<5"), bad_cup},  // no '>': no padding
      {WithCup("\x1b[%i%p1%d;%p2%dH$<5*/>"), ok},
      {WithCup("\x1b[%i%p1%d$<.5>;%p2%dH"), ok},
      {WithClear("\x1b[H\x1b[J$<50>"), ok},
      {WithClear("\x1b[2J"), ok},
      {WithClear("\x1b[2J\x1b[H"), ok},
      {WithClear("\x1b[;H\x1b[2J"), ok},
      {WithClear("\x1b[1;1H\x1b[0J"), ok},
      {WithClear("\x9bH\x9bJ"), ok},
      {WithClear("\x1b[H\x1b[2J\x1b[3J"), bad_clear},
      {WithClear("\x1b[J"), bad_clear},  // from wherever the cursor is
      {WithClear("\x1b[2;1H\x1b[J"), bad_clear},
      {WithClear("\x1b"
                 "c"),
       bad_clear},
      {WithClear("\x0c"), bad_clear},
      {WithClear("\x1b[H\x1b["), bad_clear},
      {With({{kCup, "\x1b[%i%p1%d;%p2%dH"}, {kClear, "\x0c"}, {kHome, "\x1b[H"}, {kEd, "\x1b[J"}}),
       ok},  // home then clear to the end
      {With({{kCup, "\x1b[%i%p1%d;%p2%dH"}, {kHome, "\x1b[H"}, {kEd, "\x1b[J$<10>"}}), ok},
      {With({{kCup, "\x1b[%i%p1%d;%p2%dH"}, {kHome, "\x1b[H"}}),
       "cup=ansi clear=absent csr=absent"},
      {With({{kCup, "\x1b[%i%p1%d;%p2%dH"}, {kHome, "\x01"}, {kEd, "\x1bJ"}}), bad_clear},
      {WithCsr("\x1b[%i%p1%d;%p2%dr$<20>"), "cup=ansi clear=ansi csr=ansi"},
      {WithCsr("%i\x1b[%p1%d;%p2%dr"), "cup=ansi clear=ansi csr=ansi"},
      {WithCsr("\x1b[%i%p1%2d;%p2%2dr"), "cup=ansi clear=ansi csr=other"},
      {WithCsr("\x1b[%i%p1%d;%p2%d%%v"), "cup=ansi clear=ansi csr=other"},
  };
  for (const FormRow& r : rows) {
    const auto& s = r.parts.strings;
    std::string shown;
    for (const auto& [index, value] : s) shown += std::to_string(index) + "=" + value + " ";
    EXPECT_EQ(Verdict(Entry(r.parts)), r.verdict) << testing::PrintToString(shown);
  }
}

}  // namespace

namespace {

// Quick dumps, decoded as ncurses decodes them: the length it reads, or 0.
TEST(TerminfoEntry, QuickDumps) {
  struct DumpRow {
    std::string dump;
    size_t used;
    Bytes first;  // the first bytes decoded
  };
  const std::vector<DumpRow> rows = {
      {"hex:1A01ff00", 4, {0x1A, 0x01, 0xFF, 0x00}},
      {"hex:", 0, {}},
      {"hex:1A0", 0, {}},  // half a byte
      {"hex:1G", 0, {}},
      {"HEX:1A01", 0, {}},
      {"b64:GgE=", 2, {0x1A, 0x01}},
      {"b64:GgEN", 3, {0x1A, 0x01, 0x0D}},
      {"b64:-_+/", 3, {0xFB, 0xFF, 0xBF}},  // both alphabets
      {"b64:GgE", 0, {}},                   // a group cut short
      {"b64:Gg==GgE=", 3, {0x1A, 0x1A, 0x01}},
      // '=' inside a group: ncurses counts one byte fewer than it writes.
      {"b64:G=gE", 2, {0x1C, 0x08, 0x04}},
      {"b64:Gg!E", 0, {}},
      {std::string("hex:") + std::string(2 * 32768, 'a'), 32768, {0xAA}},
      {std::string("hex:") + std::string(2 * 32769, 'a'), 0, {}},
      {std::string("b64:") + std::string(4 * 10922, 'A') + "AA==", 32767, {0}},
      {std::string("b64:") + std::string(4 * 10922, 'A') + "AAA=", 0, {}},
  };
  for (const DumpRow& r : rows) {
    Bytes out(kTerminfoReadLimit, 0x55);
    EXPECT_EQ(DecodeQuickDump(r.dump.c_str(), out.data()), r.used) << r.dump.substr(0, 20);
    if (r.used != 0) {
      EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(r.first.size())), r.first)
          << r.dump.substr(0, 20);
    }
  }
}

TEST(TerminfoEntry, Names) {
  Pieces p;
  p.names = "vt100|vt100-am|dec vt100 (w/advanced video)";
  const Bytes e = Entry(p);
  for (const char* name : {"vt100", "vt100-am", "dec vt100 (w/advanced video)"})
    EXPECT_TRUE(TerminfoEntryNamed(e.data(), e.size(), name)) << name;
  for (const char* name : {"vt10", "vt100-a", "vt100|vt100-am", "am", "x"})
    EXPECT_FALSE(TerminfoEntryNamed(e.data(), e.size(), name)) << name;
  // The names section as ncurses reads it: cut at the file's end, at its
  // size, at 512 bytes, at a NUL.
  const Bytes cut(e.begin(), e.begin() + 12 + 4);
  EXPECT_TRUE(TerminfoEntryNamed(cut.data(), cut.size(), "vt10"));
  Pieces sized;
  sized.names = "abc|def";
  sized.names_size = 3;
  sized.bools = 0;
  const Bytes short_names = Entry(sized);
  EXPECT_TRUE(TerminfoEntryNamed(short_names.data(), short_names.size(), "abc"));
  EXPECT_FALSE(TerminfoEntryNamed(short_names.data(), short_names.size(), "def"));
  Pieces long_names;
  long_names.names = std::string(512, 'n') + "|m";
  const Bytes l = Entry(long_names);
  EXPECT_TRUE(TerminfoEntryNamed(l.data(), l.size(), std::string(512, 'n').c_str()));
  EXPECT_FALSE(TerminfoEntryNamed(l.data(), l.size(), "m"));
  Pieces nul;
  nul.names = std::string("ab\0cd|ef", 8);
  const Bytes n = Entry(nul);
  EXPECT_FALSE(TerminfoEntryNamed(n.data(), n.size(), "ef"));
  EXPECT_TRUE(TerminfoEntryNamed(n.data(), n.size(), "ab"));
}

}  // namespace

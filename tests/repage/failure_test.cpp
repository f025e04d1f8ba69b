// REPAGE's failure paths on a fake directory that can fail any operation:
// the message, its row, the status and what is left on disk.
#include <gtest/gtest.h>

#include <functional>

#include "repaginate/repage.h"
#include "tests/repage/repage_run.h"

namespace {

const std::string kDoc = Lines(140);  // two full pages and 8 lines
const std::string kOld = "an earlier NIMBO.60\r\n";

// Fails the nth operation of this kind on this file (1-based), with code.
std::function<uint16_t(FileOp, const std::string&)> FailNth(FileOp op, const std::string& name,
                                                            int nth, uint16_t code) {
  auto seen = std::make_shared<int>(0);
  return [=](FileOp o, const std::string& n) -> uint16_t {
    return o == op && n == name && ++*seen == nth ? code : 0;
  };
}

enum class Left { kOldKept, kAbsent, kComplete };

// 125 lines written: full blocks, then the close writes the partial one.
const int kCloseWrite = static_cast<int>(ModelRepage(kDoc).output.size() / 128) + 1;
const char* const kCompleted = "Pages processed:  2 of 42    Done, NIMBO.60 is ready to print.";

struct FailureCase {
  const char* what;
  std::function<void()> setup;
  const char* keys;
  int row;
  const char* message;
  const char* row11;  // what stands on row 11 when the message is below it
  Left nimbo60;
};

// Only an answer whose first character is y or Y goes on; the rest stop
// with "Aborted." before any file is touched.
TEST(Confirmation, AnswersThatGoOnAndAnswersThatStop) {
  const struct {
    const char* keys;
    bool goes_on;
  } cases[] = {
      {"y\r", true},     {"Y\r", true},     {"yes\r", true}, {"Yup\r", true}, {"\r", false},
      {"n\r", false},    {"N\r", false},    {"x\r", false},  {"j\r", false},  {"ja\r", false},
      {" yes\r", false}, {"\x98\r", false},  // y with diaeresis in code page 437
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    FreshMachine();
    fake_files.files["NIMBO.DOC"].data = kDoc;
    EXPECT_EQ(RunRepage(c.keys), c.goes_on ? 0 : 1);
    EXPECT_EQ(ScreenRow(10), c.goes_on ? "" : "Aborted.");
    EXPECT_EQ(fake_files.files.count("NIMBO.60"), c.goes_on ? 1u : 0u);
  }
}

TEST(Failures, EachRowOfTheTable) {
  const FailureCase cases[] = {
      {"refusal", [] {}, "n\r", 10, "Aborted.", nullptr, Left::kOldKept},
      {"NIMBO.DOC missing", [] { fake_files.files.erase("NIMBO.DOC"); }, "y\r", 12,
       "NIMBO.DOC not found.", "", Left::kOldKept},
      {"NIMBO.DOC unreadable",
       [] { fake_files.fail = FailNth(FileOp::kOpenRead, "NIMBO.DOC", 1, 5); }, "y\r", 12,
       "NIMBO.DOC not found.", "", Left::kOldKept},
      {"create fails", [] { fake_files.fail = FailNth(FileOp::kCreate, "NIMBO.60", 1, 5); }, "y\r",
       12, "Error creating file NIMBO.60", "", Left::kOldKept},
      {"read fails", [] { fake_files.fail = FailNth(FileOp::kRead, "NIMBO.DOC", 3, 162); }, "y\r",
       12, "Error reading NIMBO.DOC", "Pages processed:", Left::kAbsent},
      {"write fails", [] { fake_files.fail = FailNth(FileOp::kWrite, "NIMBO.60", 2, 5); }, "y\r",
       12, "Error writing NIMBO.60", "Pages processed:", Left::kAbsent},
      {"write finds the disk full",
       [] { fake_files.fail = FailNth(FileOp::kWrite, "NIMBO.60", 2, kDiskFull); }, "y\r", 12,
       "Error writing NIMBO.60, disk full.", "Pages processed:", Left::kAbsent},
      {"close of NIMBO.DOC fails",
       [] { fake_files.fail = FailNth(FileOp::kClose, "NIMBO.DOC", 1, 6); }, "y\r", 14,
       "Error closing NIMBO.DOC", kCompleted, Left::kAbsent},
      {"close of NIMBO.60 fails",
       [] { fake_files.fail = FailNth(FileOp::kClose, "NIMBO.60", 1, 5); }, "y\r", 14,
       "Error closing NIMBO.60", kCompleted, Left::kAbsent},
      {"close finds the disk full",
       [] { fake_files.fail = FailNth(FileOp::kWrite, "NIMBO.60", kCloseWrite, kDiskFull); }, "y\r",
       14, "Error closing NIMBO.60, disk full.", kCompleted, Left::kAbsent},
      {"complete", [] {}, "y\r", 11, kCompleted, nullptr, Left::kComplete},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    FreshMachine();
    fake_files.files["NIMBO.DOC"].data = kDoc;
    fake_files.files["NIMBO.60"].data = kOld;
    c.setup();
    const bool complete = c.nimbo60 == Left::kComplete;
    EXPECT_EQ(RunRepage(c.keys), complete ? 0 : 1);
    EXPECT_EQ(ScreenRow(9), std::string("Continue? [y/N] ") + (c.keys[0] == 'y' ? "y" : "n"));
    if (c.row11) {
      EXPECT_EQ(ScreenRow(11), c.row11);
    }
    for (int row = 12; row < c.row; ++row) EXPECT_EQ(ScreenRow(row), "") << row;
    EXPECT_EQ(ScreenRow(c.row), c.message);
    EXPECT_EQ(ScreenRow(c.row + 1), "");
    if (fake_files.files.count("NIMBO.DOC")) {
      EXPECT_EQ(*FakeFileData("NIMBO.DOC"), kDoc);
    }
    const std::string* out = FakeFileData("NIMBO.60");
    switch (c.nimbo60) {
      case Left::kOldKept:
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, kOld);
        break;
      case Left::kAbsent: EXPECT_FALSE(out); break;
      case Left::kComplete:
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, ModelRepage(kDoc).output);
        break;
    }
  }
}

TEST(Failures, ProgressRowBeforeACopyFailure) {
  FreshMachine();
  fake_files.files["NIMBO.DOC"].data = kDoc;
  fake_files.fail = FailNth(FileOp::kWrite, "NIMBO.60", 5, 5);  // in page 2
  EXPECT_EQ(RunRepage(), 1);
  EXPECT_EQ(ScreenRow(11), "Pages processed:  1 of 42");
  EXPECT_EQ(ScreenRow(12), "Error writing NIMBO.60");
}

TEST(Failures, NimboSixtyADirectoryStays) {
  FreshMachine();
  fake_files.files["NIMBO.DOC"].data = kDoc;
  fake_files.files["NIMBO.60"].directory = true;
  EXPECT_EQ(RunRepage(), 1);
  EXPECT_EQ(ScreenRow(12), "Error creating file NIMBO.60");
  EXPECT_TRUE(fake_files.files.at("NIMBO.60").directory);
}

// 64-character lines: two to a block, one page is 33 blocks exactly.
const std::string kBlockPages = Lines(132, "\r\n", 62);

// A read that fails in the end-of-file test's read-ahead. At the head of the
// page loop the copy ends as at the end of the input, the completion text is
// suppressed and the close's check takes the code; inside the loop the next
// end-of-file test answers "not at end", the read is skipped, and its check
// takes the code.
TEST(Failures, ReadAheadFailing) {
  const struct {
    const char* where;
    int nth_read;
    const char* row11;
    const char* row12;
  } cases[] = {
      {"at the head of the page loop, before page 2", 34, "Pages processed:  1 of 42",
       "Error closing NIMBO.DOC"},
      {"inside the page loop, at page line 3", 2, "Pages processed:", "Error reading NIMBO.DOC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    FreshMachine();
    fake_files.files["NIMBO.DOC"].data = kBlockPages;
    fake_files.fail = FailNth(FileOp::kRead, "NIMBO.DOC", c.nth_read, 162);
    EXPECT_EQ(RunRepage(), 1);
    EXPECT_EQ(ScreenRow(11), c.row11);
    EXPECT_EQ(ScreenRow(12), c.row12);
    EXPECT_EQ(ScreenRow(13), "");
    EXPECT_FALSE(FakeFileData("NIMBO.60"));
  }
}

// The 128-character blocks decide which operation meets a full disk.
TEST(Failures, DiskFullFoundByAWriteOrByTheClose) {
  struct {
    int lines;
    uint64_t free_space;
    int row;
    const char* message;
  } cases[] = {
      {8, 10, 14, "Error closing NIMBO.60, disk full."},    // 5 lines, 60 characters
      {16, 130, 14, "Error closing NIMBO.60, disk full."},  // 13 lines, 156: one block fits
      {16, 100, 12, "Error writing NIMBO.60, disk full."},  // the first block does not
      {16, 156, 11, "Pages processed:    Done, NIMBO.60 is ready to print."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    FreshMachine();
    const std::string doc = Lines(c.lines, "\r\n", 10);
    fake_files.files["NIMBO.DOC"].data = doc;
    fake_files.free_space = c.free_space;
    EXPECT_EQ(RunRepage(), c.row == 11 ? 0 : 1);
    std::string row = ScreenRow(c.row);
    if (c.row == 11) row.erase(16, 9);  // the nine spaces of the count
    EXPECT_EQ(row, c.message);
    EXPECT_EQ(FakeFileData("NIMBO.60") != nullptr, c.row == 11);
  }
}

TEST(Failures, UnopenableConsoleShowsNothingAndWaitsForNothing) {
  FreshMachine();
  fake_files.files["NIMBO.DOC"].data = kDoc;
  fake_console.screen.cell[0][0] = 'X';  // something the clear must remove
  fake_files.fail = FailNth(FileOp::kCreate, "CON", 1, 5);
  EXPECT_EQ(RunRepage(), 1);
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(ScreenRow(row), "") << row;
  EXPECT_EQ(fake_console.keys_read, 0u);
  EXPECT_EQ(fake_console.written, "");
  EXPECT_EQ(fake_files.log, std::vector<std::string>{"create CON"});
  EXPECT_FALSE(FakeFileData("NIMBO.60"));
}

TEST(Failures, ConsoleWriteErrorsAreNeverExamined) {
  FreshMachine();
  fake_files.files["NIMBO.DOC"].data = kDoc;
  fake_files.console_writes_fail = true;
  EXPECT_EQ(RunRepage(), 0);
  ASSERT_TRUE(FakeFileData("NIMBO.60"));
  EXPECT_EQ(*FakeFileData("NIMBO.60"), ModelRepage(kDoc).output);
}

TEST(Failures, CtrlBreakDuringTheCopyActsAsTheRunEnds) {
  FreshMachine();
  fake_files.files["NIMBO.DOC"].data = kDoc;
  fake_files.fail = [](FileOp op, const std::string& name) -> uint16_t {
    if (op == FileOp::kRead && name == "NIMBO.DOC") fake_console.break_requested = true;
    return 0;
  };
  EXPECT_EQ(RunRepage(), 255);
  EXPECT_EQ(ScreenRow(11), "Pages processed:  2 of 42    Done, NIMBO.60 is ready to print.");
  EXPECT_EQ(ScreenRow(13), "^C");
  EXPECT_EQ(*FakeFileData("NIMBO.60"), ModelRepage(kDoc).output);
}

// Mended: the counters are wide. 600 pages is 39,600 lines, past 32,767.
TEST(Counters, SixHundredPagesCountOnPast32767Lines) {
  FreshMachine();
  const std::string doc = Lines(600 * 66);
  fake_files.files["NIMBO.DOC"].data = doc;
  EXPECT_EQ(RunRepage(), 0);
  EXPECT_EQ(ScreenRow(11), "Pages processed:600 of 42    Done, NIMBO.60 is ready to print.");
  EXPECT_EQ(*FakeFileData("NIMBO.60"), ModelRepage(doc).output);
}

// The count row as the screen shows it, also past 999 pages (where the
// count is wider than its field) and past 32,767 (where a 16-bit count
// would turn negative): each count backs up over exactly what the last one
// wrote. The bytes of the last count say how far it backed up.
TEST(Counters, TheCountRowReadsRightAtAnyWidth) {
  const struct {
    int pages;
    const char* last_count;
  } cases[] = {
      {999, "\b\b\b\b\b\b\b\b\b999 of 42"},           {1000, "\b\b\b\b\b\b\b\b\b1000 of 42"},
      {1001, "\b\b\b\b\b\b\b\b\b\b1001 of 42"},       {32800, "\b\b\b\b\b\b\b\b\b\b\b32800 of 42"},
      {100000, "\b\b\b\b\b\b\b\b\b\b\b100000 of 42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pages);
    FreshMachine();
    fake_files.files["NIMBO.DOC"].data = std::string(c.pages * 66u, '\n');  // empty lines
    EXPECT_EQ(RunRepage(), 0);
    EXPECT_EQ(FakeFileData("NIMBO.60")->size(), c.pages * 60 * 2u);
    EXPECT_EQ(ScreenRow(11), "Pages processed:" + std::to_string(c.pages) + " of 42" +
                                 "    Done, NIMBO.60 is ready to print.");
    for (int row = 12; row <= 25; ++row) EXPECT_EQ(ScreenRow(row), "") << row;
    EXPECT_EQ(ScreenRow(10), "");
    const std::string end =
        std::string(c.last_count) + "    Done, NIMBO.60 is ready to print.\r\n\r\n";
    ASSERT_GE(fake_console.written.size(), end.size());
    EXPECT_EQ(fake_console.written.substr(fake_console.written.size() - end.size()), end);
  }
}

}  // namespace

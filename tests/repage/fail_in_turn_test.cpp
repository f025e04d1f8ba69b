// Every OS operation of a whole conversion made to fail in turn, once and
// from then on, until a run gets through without meeting the failure.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/repage/repage_run.h"

namespace {

const std::string kMessages[] = {
    "NIMBO.DOC not found.",   "Error creating file NIMBO.60", "Error reading NIMBO.DOC",
    "Error writing NIMBO.60", "Error closing NIMBO.DOC",      "Error closing NIMBO.60",
};

// CheckIo adds ", disk full." to any message for code 101.
int MessagesOnScreen(uint16_t code) {
  int found = 0;
  for (int row = 1; row <= 25; ++row)
    for (const std::string& m : kMessages)
      found += ScreenRow(row) == (code == kDiskFull ? m + ", disk full." : m);
  return found;
}

// The index (1-based) of the first logged operation starting with what.
int IndexOf(const std::string& what) {
  const auto& log = fake_files.log;
  for (size_t i = 0; i < log.size(); ++i)
    if (log[i] == what) return static_cast<int>(i) + 1;
  return 0;
}

void FailEachInTurn(bool onwards, uint16_t code) {
  const std::string doc = Lines(140);
  const std::string old = "an earlier NIMBO.60\r\n";
  for (int n = 1;; ++n) {
    SCOPED_TRACE("operation " + std::to_string(n));
    ASSERT_LT(n, 1000);
    FreshMachine();
    fake_files.files["NIMBO.DOC"].data = doc;
    fake_files.files["NIMBO.60"].data = old;
    fake_files.fail_at = n;
    fake_files.fail_onwards = onwards;
    fake_files.fail_code = code;
    const int status = RunRepage();
    EXPECT_EQ(*FakeFileData("NIMBO.DOC"), doc);
    const std::string* out = FakeFileData("NIMBO.60");
    if (fake_files.operations < n) {  // the failure was never met
      EXPECT_EQ(status, 0);
      ASSERT_TRUE(out);
      EXPECT_EQ(*out, ModelRepage(doc).output);
      EXPECT_GT(n, 20) << "a conversion needs more operations than that";
      return;
    }
    SCOPED_TRACE("failed: " + fake_files.log[n - 1]);
    EXPECT_EQ(status, 1);
    const int created = IndexOf("create NIMBO.60");
    const int deleted = IndexOf("delete NIMBO.60");
    if (n == 1) {
      // The console device itself: nothing shown, nothing touched.
      EXPECT_EQ(MessagesOnScreen(code), 0);
      EXPECT_EQ(fake_console.written, "");
    } else {
      EXPECT_EQ(MessagesOnScreen(code), 1);
    }
    if (created == 0 || created == n) {
      ASSERT_TRUE(out);
      EXPECT_EQ(*out, old) << "untouched before its creation, and by a creation that failed";
    } else if (!(onwards && deleted >= n)) {
      EXPECT_FALSE(out) << "deleted";
    }
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(FailInTurn, EachOperationFailingOnce) { FailEachInTurn(false, 5); }
TEST(FailInTurn, EachOperationFailingFromThenOn) { FailEachInTurn(true, 5); }
TEST(FailInTurn, EachOperationFindingTheDiskFull) { FailEachInTurn(false, kDiskFull); }

}  // namespace

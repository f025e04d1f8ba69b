// The document reader and the page selection against the model: a table
// of documents, then seeded random ones.
#include <gtest/gtest.h>

#include <random>

#include "tests/repage/model.h"
#include "tests/repage/repage_run.h"

namespace {

// EXPECT, not ASSERT: a fatal assertion needs a function returning void.
std::vector<std::string> ReadAll(const std::string& document) {
  uint16_t close_code = 0;
  std::vector<std::string> lines = ReadDocumentLines(document, close_code);
  EXPECT_EQ(close_code, 0);
  return lines;
}

// A fatal failure here leaves only this function, so a caller that must stop has to test for it.
void ExpectRunAgreesWithModel(const std::string& document) {
  const ModelResult model = ModelRepage(document);
  FreshMachine();
  fake_files.files["NIMBO.DOC"].data = document;
  ASSERT_EQ(RunRepage(), 0);
  ASSERT_TRUE(FakeFileData("NIMBO.60"));
  EXPECT_EQ(*FakeFileData("NIMBO.60"), model.output);
  EXPECT_EQ(ScreenRow(11), ModelProgressRow(model.full_pages));
}

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// lines_written is the expected number of lines in NIMBO.60, given by hand so that a mistake in
// the model's page selection shows up too.
struct Document {
  const char* what;
  std::string text;
  size_t lines_written;
};

TEST(Reader, TableOfDocumentsAgainstTheModel) {
  const std::string x300(300, 'x');
  const Document documents[] = {
      {"empty", "", 0},
      {"one line", "only\r\n", 0},
      {"three lines, the last without an end", "a\r\nb\r\nc", 0},
      {"four lines: the fourth is copied", "a\r\nb\r\nc\r\nd\r\n", 1},
      {"CR alone", Lines(70, "\r"), 61},
      {"CR LF", Lines(70), 61},
      {"LF alone (mended: an LF ends a line)", Lines(70, "\n"), 61},
      {"mixed ends, LF CR is two ends", "1\r2\n3\r\n4\n\r6\r\r8\n\n10\r\n", 7},
      // 127 characters and CR end block 1, LF starts block 2.
      {"CR LF split across blocks", std::string(127, 'a') + "\r\nb\r\nc\r\nd\r\ne\r\n", 2},
      {"CR at a block's end, then a new line", std::string(127, 'a') + "\rb\r\nc\r\nd\r\ne", 2},
      {"Ctrl-Z mid-line",
       "a\r\nb\r\nc\r\nd\x1a"
       "ignored\r\ne\r\n",
       1},
      {"Ctrl-Z at a line start",
       "a\r\nb\r\nc\r\nd\r\n\x1a"
       "e\r\nf\r\n",
       1},
      {"Ctrl-Z at a block boundary", Lines(10, "\r\n", 62).substr(0, 256) + "\x1a" + "more\r\n", 1},
      {"300-character line on a copied page line", "1\r\n2\r\n3\r\n" + x300 + "\r\n5\r\n", 2},
      {"300-character line on a dropped page line", x300 + "\r\n2\r\n3\r\n4\r\n", 1},
      {"line of exactly 255", "1\r\n2\r\n3\r\n" + std::string(255, 'y') + "\r\n", 1},
      {"tabs, form feeds and high bytes copied", "\f\r\n\t\r\n\x7f\r\n\t\f\xff\xb0 \x01\r\n", 1},
      {"exactly 66 lines", Lines(66), 60},
      {"42 pages", Lines(2772), 2520},
      {"a short last page", Lines(66 * 3 + 40), 3 * 60 + 37},
      {"a short last page of 63 lines", Lines(66 + 63), 120},
      {"a short last page of 65 lines", Lines(66 + 65), 120},
      {"blank lines count", Repeat("\r\n", 70), 61},
  };
  for (const Document& d : documents) {
    SCOPED_TRACE(d.what);
    EXPECT_EQ(ReadAll(d.text), ModelLines(d.text));
    const ModelResult model = ModelRepage(d.text);
    size_t written = 0;
    // Each copied line ends in CR LF and holds no other CR or LF, so counting the pairs counts the
    // lines, blank ones included.
    for (size_t at = 0; (at = model.output.find("\r\n", at)) != std::string::npos; at += 2)
      ++written;
    EXPECT_EQ(written, d.lines_written);
    ExpectRunAgreesWithModel(d.text);
  }
}

// The long line is the fourth, the first one copied. A "b" in the output would mean that the 256th
// character was kept or the excess became a line of its own.
TEST(Reader, LineOfThreeHundredKeepsItsFirst255) {
  const std::string doc = "1\r\n2\r\n3\r\n" + std::string(255, 'a') + std::string(45, 'b') + "\r\n";
  FreshMachine();
  fake_files.files["NIMBO.DOC"].data = doc;
  ASSERT_EQ(RunRepage(), 0);
  EXPECT_EQ(*FakeFileData("NIMBO.60"), std::string(255, 'a') + "\r\n");
}

// Random documents from a small alphabet rich in line ends and Ctrl-Z,
// with long lines now and then, so every rule meets every other.
TEST(Reader, SeededRandomDocumentsAgainstTheModel) {
  // The standard fixes this generator's sequence, so a failing round comes back on every run;
  // plain remainders keep that, where library distributions may differ between implementations.
  std::mt19937 random(20261222);
  // CR and LF stand twice, making four draws in ten a line end. With no closing null, sizeof
  // counts just the ten characters.
  const char alphabet[] = {'a', 'b', ' ', '\t', '\r', '\n', '\r', '\n', '\f', '\x80'};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::string doc;
    const size_t length = random() % 3000;
    while (doc.size() < length) {
      // Runs of 200 to 399 characters fall on both sides of the 255-character limit.
      if (random() % 200 == 0) doc.append(200 + random() % 200, 'L');
      doc += alphabet[random() % sizeof alphabet];
    }
    // The + 1 allows a Ctrl-Z at the very end and avoids a remainder by zero for an empty
    // document.
    if (random() % 4 == 0) doc.insert(random() % (doc.size() + 1), 1, '\x1a');
    ASSERT_EQ(ReadAll(doc), ModelLines(doc));
    ExpectRunAgreesWithModel(doc);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace

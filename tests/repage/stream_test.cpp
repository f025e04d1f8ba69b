// Text streams: 128-character blocks and the one pending error code.
#include <gtest/gtest.h>

#include "tests/repage/repage_run.h"

namespace {

uint16_t failing_code = 0;  // the next operation fails with this, once

void FailNext(uint16_t code) {
  failing_code = code;
  fake_files.fail = [](FileOp, const std::string&) -> uint16_t {
    const uint16_t code = failing_code;
    failing_code = 0;
    return code;
  };
}

TEST(Streams, WritesReachTheFileBlockByBlock) {
  FreshMachine();
  TextStream out;
  BindStream(out, "OUT");
  CreateStream(out);
  WriteStream(out, std::string(127, 'a').c_str());
  EXPECT_EQ(*FakeFileData("OUT"), "");
  WriteStream(out, "b");
  EXPECT_EQ(FakeFileData("OUT")->size(), 128u);
  WriteStream(out, "cd");
  WriteStreamLineEnd(out);
  EXPECT_EQ(FakeFileData("OUT")->size(), 128u);
  CloseStream(out);
  EXPECT_EQ(*FakeFileData("OUT"), std::string(127, 'a') + "bcd\r\n");
  EXPECT_EQ(TakeIoResult(), 0);
}

// A line and its end go into the block together: the file still grows by
// whole blocks only, a line end split between two blocks included.
TEST(Streams, LinesReachTheFileBlockByBlock) {
  FreshMachine();
  TextStream out;
  BindStream(out, "OUT");
  CreateStream(out);
  std::string want;
  // 126 characters and the line end fill the first block; 127 and the CR
  // the second, its LF starts the third; then ends at other offsets.
  for (const size_t length : {126, 127, 0, 125, 1, 255, 60, 200, 3, 128, 90, 254}) {
    Text line;
    TextClear(line);
    for (size_t i = 0; i < length; ++i) TextAppendChar(line, static_cast<char>('a' + i % 26));
    WriteStreamLine(out, line);
    want += std::string(line.ch, line.length) + "\r\n";
    SCOPED_TRACE(want.size());
    EXPECT_EQ(*FakeFileData("OUT"), want.substr(0, want.size() / 128 * 128));
  }
  CloseStream(out);
  EXPECT_EQ(*FakeFileData("OUT"), want);
  EXPECT_EQ(TakeIoResult(), 0);
}

TEST(Streams, APendingCodeSuppressesReadsWritesAndEndTests) {
  FreshMachine();
  fake_files.files["IN"].data = "first\r\nsecond\r\n";
  TextStream in, out;
  BindStream(in, "IN");
  OpenStream(in);
  BindStream(out, "OUT");
  CreateStream(out);
  WriteStream(out, "kept");
  FailNext(5);
  TextStream missing;
  BindStream(missing, "MISSING");
  OpenStream(missing);  // leaves 5 pending
  const size_t operations = fake_files.log.size();

  Text line = MakeText("old");
  ReadStreamLine(in, line);
  EXPECT_EQ(line.length, 0);
  WriteStream(out, "dropped");
  WriteStreamLineEnd(out);
  WriteStreamLine(out, MakeText("dropped"));
  EXPECT_FALSE(StreamAtEnd(missing));  // not at end, though never opened
  EXPECT_EQ(fake_files.log.size(), operations) << "nothing reached the OS";

  // Close and delete do not look at the code, and keep it when they work.
  CloseStream(in);
  CloseStream(out);
  EXPECT_EQ(*FakeFileData("OUT"), "kept");
  EXPECT_EQ(TakeIoResult(), 5);
  // A failing one replaces a pending code; taking it clears it.
  OpenStream(missing);
  FailNext(6);
  DeleteStream(out);
  EXPECT_EQ(TakeIoResult(), 6);
  EXPECT_EQ(TakeIoResult(), 0);
}

TEST(Streams, FailedReadAheadAnswersAtEndAndLeavesItsCode) {
  FreshMachine();
  fake_files.files["IN"].data = "line\r\n";
  TextStream in;
  BindStream(in, "IN");
  OpenStream(in);
  FailNext(162);
  EXPECT_TRUE(StreamAtEnd(in));
  EXPECT_FALSE(StreamAtEnd(in));  // the code is pending now
  EXPECT_EQ(TakeIoResult(), 162);
  // Once taken, the stream reads on.
  Text line;
  ReadStreamLine(in, line);
  EXPECT_EQ(std::string(line.ch, line.length), "line");
  EXPECT_TRUE(StreamAtEnd(in));
  EXPECT_EQ(TakeIoResult(), 0);
}

TEST(Streams, UnopenedStreamsFail) {
  FreshMachine();
  TextStream never;
  BindStream(never, "NEVER");
  Text line;
  // DOS's own codes: not open for input, not open for output, not open.
  ReadStreamLine(never, line);
  EXPECT_EQ(TakeIoResult(), 104);
  EXPECT_TRUE(StreamAtEnd(never));
  EXPECT_EQ(TakeIoResult(), 104);
  WriteStream(never, "x");
  EXPECT_EQ(TakeIoResult(), 105);
  WriteStreamLine(never, MakeText("x"));
  EXPECT_EQ(TakeIoResult(), 105);
  CloseStream(never);
  EXPECT_EQ(TakeIoResult(), 103);
  EXPECT_TRUE(fake_files.log.empty());
}

TEST(Streams, ConsoleDeviceWritesAtOnce) {
  FreshMachine();
  TextStream con;
  OpenConsoleDevice(con);
  WriteStream(con, "Continue? ");
  EXPECT_EQ(fake_console.written, "Continue? ");
  EXPECT_EQ(ScreenRow(1), "Continue?");
  EXPECT_EQ(fake_console.screen.column, 11);
  EXPECT_EQ(TakeIoResult(), 0);
}

// The keyboard line is a stream of the program too.
TEST(KeyboardLine, PendingCodeGivesAnEmptyLineWithoutWaiting) {
  FreshMachine();
  fake_files.fail = [](FileOp, const std::string&) -> uint16_t { return 5; };
  TextStream stream;
  BindStream(stream, "MISSING");
  OpenStream(stream);
  for (char c : std::string("yes\r")) fake_console.keys.push_back(Key(c));
  Text line = MakeText("old");
  ReadKeyboardLine(line);
  EXPECT_EQ(line.length, 0);
  EXPECT_EQ(fake_console.keys_read, 0u);
  EXPECT_EQ(TakeIoResult(), 5);
}

}  // namespace

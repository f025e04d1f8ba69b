// An in-memory current directory behind os_files.h for unit tests. Any
// chosen operation can be made to fail; "CON" writes go to the fake
// console's screen.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "console/os_files.h"

enum class FileOp { kOpenRead, kCreate, kRead, kWrite, kClose, kDelete };

struct FakeFile {
  std::string data;
  bool directory = false;
};

struct FakeOpen {
  std::string name;
  size_t position = 0;
  bool console = false;
  bool output = false;
  bool open = false;
};

struct FakeFiles {
  std::map<std::string, FakeFile> files;
  std::vector<FakeOpen> handles;
  // Bytes the disk still takes; a write beyond it stores what fits and
  // fails with 101, as DOS reports a short write.
  uint64_t free_space = UINT64_MAX;
  // Counted operations: every call except the console's writes, which are
  // screen output. Numbered from 1.
  int operations = 0;
  // Fails the operation numbered fail_at (and, with fail_onwards, every
  // later one) with fail_code.
  int fail_at = 0;
  bool fail_onwards = false;
  uint16_t fail_code = 5;
  // Or any operation this picks: returns the code to fail with, or 0.
  std::function<uint16_t(FileOp, const std::string& name)> fail;
  bool console_writes_fail = false;
  std::vector<std::string> log;  // "create NIMBO.60", "write NIMBO.60 128", ...
};

extern FakeFiles fake_files;

void ResetFakeFiles();
// The file's contents, or nullptr when there is no such file.
const std::string* FakeFileData(const std::string& name);

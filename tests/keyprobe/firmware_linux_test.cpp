// The Linux firmware backend's ROM bytes, read from real files standing in
// for /dev/mem.
#include "machine_check/linux/firmware_linux.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "machine_check/linux/repeat/repeat.h"
#include "machine_check/linux/session/paths.h"
#include "machine_check/linux/typematic_codes.h"

namespace {

class IdentificationBytes : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/firmware_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0); }

  // A memory image of `size` bytes of filler, with the given bytes at the top of the BIOS area.
  std::string Image(const char* name, size_t size, int model, int submodel) {
    std::vector<char> bytes(size, '\xAA');
    if (size > 0xFFFFD) bytes[0xFFFFD] = '\x11';  // neighbours that a wrong offset would pick
    if (model >= 0 && size > 0xFFFFE) bytes[0xFFFFE] = static_cast<char>(model);
    if (submodel >= 0 && size > 0xFFFFF) bytes[0xFFFFF] = static_cast<char>(submodel);
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    return path;
  }

  static std::pair<int, int> Read(const std::string& path) {
    uint8_t model = 0x5A, submodel = 0x5A;
    ReadIdentificationBytesFrom(path.c_str(), model, submodel);
    return {model, submodel};
  }

  std::string dir_;
};

TEST_F(IdentificationBytes, FromTheTopOfTheFirstMegabyte) {
  const std::pair<int, int> at = {0xFC, 0x01};
  EXPECT_EQ(Read(Image("mem", 1 << 20, 0xFC, 0x01)), at);
  const std::pair<int, int> classic = {0xFF, 0xFE};
  EXPECT_EQ(Read(Image("mem2", 1 << 20, 0xFF, 0xFE)), classic);
  // Memory beyond the first megabyte is not looked at.
  const std::pair<int, int> larger = {0xF8, 0x00};
  EXPECT_EQ(Read(Image("mem3", (1 << 20) + 4096, 0xF8, 0x00)), larger);
}

// Both bytes read as 00h when either cannot be read.
TEST_F(IdentificationBytes, UnreadableGivesZeros) {
  const std::pair<int, int> zeros = {0, 0};
  EXPECT_EQ(Read(dir_ + "/missing"), zeros);
  EXPECT_EQ(Read(dir_), zeros) << "a directory";
  const std::string file = Image("plain", 16, -1, -1);
  EXPECT_EQ(Read(file + "/mem"), zeros) << "a path under a file";
  EXPECT_EQ(Read(Image("short", 0xFFFFF, 0xFC, -1)), zeros) << "the model byte only";
  EXPECT_EQ(Read(Image("empty", 0, -1, -1)), zeros);
}

// The published AT keyboard table, characters per second.
TEST(TypematicCodes, PublishedAtTable) {
  const double kPublished[32] = {30.0, 26.7, 24.0, 21.8, 20.0, 18.5, 17.1, 16.0, 15.0, 13.3, 12.0,
                                 10.9, 10.0, 9.2,  8.6,  8.0,  7.5,  6.7,  6.0,  5.5,  5.0,  4.6,
                                 4.3,  4.0,  3.7,  3.3,  3.0,  2.7,  2.5,  2.3,  2.1,  2.0};
  for (int code = 0; code < 32; ++code) {
    SCOPED_TRACE(code);
    const int tenths = static_cast<int>(kPublished[code] * 10 + 0.5);
    EXPECT_EQ(TypematicRateTenths(static_cast<uint8_t>(code)), tenths);
    const int interval = static_cast<int>(1000.0 / kPublished[code] + 0.5);
    EXPECT_EQ(TypematicIntervalMs(static_cast<uint8_t>(code)), interval);
  }
  EXPECT_EQ(TypematicIntervalMs(0x00), 33);
  EXPECT_EQ(TypematicIntervalMs(0x0B), 92);
  const int delays[4] = {250, 500, 750, 1000};
  for (int code = 0; code < 4; ++code)
    EXPECT_EQ(TypematicDelayMs(static_cast<uint8_t>(code)), delays[code]);
}

// mutter gives clients 1000 / interval, rounded down: each rate of the
// table reaches them as its nearest whole rate, as on KDE and sway.
TEST(TypematicCodes, GnomeClientsGetTheNearestWholeRate) {
  for (int code = 0; code < 32; ++code) {
    SCOPED_TRACE(code);
    const RepeatSetting setting = {500, TypematicIntervalMs(static_cast<uint8_t>(code)),
                                   TypematicRateTenths(static_cast<uint8_t>(code))};
    const double rate = TypematicRateTenths(static_cast<uint8_t>(code)) / 10.0;
    const int nearest = static_cast<int>(rate + 0.5);
    EXPECT_EQ(1000 / GnomeIntervalMs(setting), nearest);
  }
  const RepeatSetting power_on = {500, 92, 109};
  EXPECT_EQ(GnomeIntervalMs(power_on), 90);
  const RepeatSetting fastest = {500, 33, 300};
  EXPECT_EQ(GnomeIntervalMs(fastest), 33);
}

// A colon-separated list (PATH, XDG_CONFIG_DIRS): each absolute entry in
// turn, joined with the name; empty, relative and too long entries skipped.
TEST(SessionPaths, ColonSeparatedListWalked) {
  const std::string long_dir = "/" + std::string(40, 'd');
  const struct {
    const char* list;
    std::vector<std::string> paths;
  } kCases[] = {
      {"/usr/bin:/bin", {"/usr/bin/x", "/bin/x"}},
      {"::/a::/b:", {"/a/x", "/b/x"}},
      {"bin:./sbin:/c", {"/c/x"}},
      {"", {}},
      {nullptr, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.list != nullptr ? c.list : "(unset)");
    std::vector<std::string> got;
    char out[32];
    for (const char* list = c.list; NextInList(&list, "x", out, sizeof out);) got.push_back(out);
    EXPECT_EQ(got, c.paths);
  }
  const std::string with_long = "/a:" + long_dir + ":/b";
  std::vector<std::string> got;
  char out[32];
  for (const char* list = with_long.c_str(); NextInList(&list, "x", out, sizeof out);)
    got.push_back(out);
  const std::vector<std::string> fitting = {"/a/x", "/b/x"};
  EXPECT_EQ(got, fitting) << "one that does not fit is skipped, not cut short";
}

// A process's name as the kernel keeps it (15 characters at most), and the
// owner of its entry; a buffer too small for it gives no name at all.
TEST(SessionPaths, ProcessName) {
  // Named here: run through a loader or an emulator, the process has theirs.
  ASSERT_EQ(prctl(PR_SET_NAME, "paths test"), 0);
  char name[32];
  uid_t owner = 0;
  ASSERT_TRUE(ReadProcessName(getpid(), name, sizeof name, &owner));
  EXPECT_STREQ(name, "paths test");
  EXPECT_EQ(owner, geteuid());
  char small[4];
  EXPECT_FALSE(ReadProcessName(getpid(), small, sizeof small, nullptr));
  EXPECT_FALSE(ReadProcessName(0x3FFFFFFF, name, sizeof name, nullptr)) << "no such process";
}

}  // namespace

// The Linux files backend on real files in a temporary directory: DOS's
// codes, the create that never writes over what it must not, the removal
// of unfinished files when the OS ends the program.
#include "console/linux/posix_files.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/linux/os_break.h"
#include "console/linux/terminal.h"
#include "console/os_files.h"

// The terminal backend's own state, which the signal-safe code reads; no
// terminal here.
int tty = -1;
ScreenModel screen;

// System calls that fail as chosen, for what real files cannot be made to do.
namespace {
int writes_taking_nothing = 0;  // the next n writes take nothing
int unlinks_interrupted = 0;    // the next n unlinks report EINTR
// fstat fails with EOVERFLOW, as a 32-bit build without large files meets
// a 64-bit inode number.
bool fstat_overflows = false;
int FstatAsChosen(int fd, struct stat* st) {
  if (fstat_overflows) {
    errno = EOVERFLOW;
    return -1;
  }
  return fstatat(fd, "", st, AT_EMPTY_PATH);
}
}  // namespace

extern "C" {
ssize_t __real_write(int fd, const void* buf, size_t count);
ssize_t __wrap_write(int fd, const void* buf, size_t count) {
  if (writes_taking_nothing > 0 && fd > 2) {
    --writes_taking_nothing;
    return 0;
  }
  return __real_write(fd, buf, count);
}
int __real_unlink(const char* path);
int __wrap_unlink(const char* path) {
  if (unlinks_interrupted > 0) {
    --unlinks_interrupted;
    errno = EINTR;
    return -1;
  }
  return __real_unlink(path);
}
// fstat under each name the C library gives it: 64-bit file offsets, and
// 64-bit times on a 32-bit machine.
int __wrap_fstat(int fd, struct stat* st) { return FstatAsChosen(fd, st); }
int __wrap_fstat64(int fd, struct stat* st) { return FstatAsChosen(fd, st); }
int __wrap___fstat64_time64(int fd, struct stat* st) { return FstatAsChosen(fd, st); }
}

namespace {

Text Name(const std::string& s) { return MakeText(s.c_str()); }

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void Spit(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

class PosixFiles : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/posix_files_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    for (OsHandle h = 0; h < kMaxOpenFiles; ++h) OsClose(h);
    // Files left unfinished stay marked for removal until deleted.
    OsDelete(Name("OUT"));
    OsDelete(Name("NEW"));
    ASSERT_EQ(chdir(old_cwd_), 0);
    ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  std::string dir_;
  char old_cwd_[4096];
};

TEST(DosCodes, EveryErrnoTheProgramsMeet) {
  const struct {
    int error;
    uint16_t code;
  } table[] = {
      {ENOSPC, 101},    {EDQUOT, 101}, {EFBIG, 101}, {ENOENT, 2},  {ENOTDIR, 3}, {ENAMETOOLONG, 3},
      {ELOOP, 3},       {EMFILE, 4},   {ENFILE, 4},  {EACCES, 5},  {EPERM, 5},   {EISDIR, 5},
      {ETXTBSY, 5},     {EBADF, 6},    {ENOMEM, 8},  {EROFS, 150}, {ENXIO, 152}, {ENODEV, 152},
      {ENOMEDIUM, 152}, {EIO, 162},    {EINVAL, 31}, {EAGAIN, 31}, {ESPIPE, 31},
  };
  for (const auto& row : table) EXPECT_EQ(DosCodeOfErrno(row.error), row.code) << row.error;
}

TEST_F(PosixFiles, CreateWriteCloseReadBack) {
  Spit("OUT", "an older and longer text");
  struct stat before;
  ASSERT_EQ(stat("OUT", &before), 0);
  OsHandle out = -1;
  ASSERT_EQ(OsCreate(Name("OUT"), out), 0);
  EXPECT_EQ(Slurp("OUT"), "") << "emptied";
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(OsWrite(out, abc, 3), 0);
  EXPECT_EQ(OsClose(out), 0);
  struct stat after;
  ASSERT_EQ(stat("OUT", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, written anew";
  OsHandle in = -1;
  ASSERT_EQ(OsOpenRead(Name("OUT"), in), 0);
  uint8_t buf[8];
  uint16_t got = 0;
  EXPECT_EQ(OsRead(in, buf, sizeof buf, got), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "abc");
  EXPECT_EQ(OsRead(in, buf, sizeof buf, got), 0);
  EXPECT_EQ(got, 0) << "the end";
  EXPECT_EQ(OsClose(in), 0);
  EXPECT_EQ(OsClose(in), 6) << "closed already";
}

// What a create must leave exactly as it was, with the code it gives.
TEST_F(PosixFiles, CreateRefusesWhatItMustNotWrite) {
  const std::string elsewhere = dir_ + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  const struct {
    const char* what;
    std::function<void()> make;
    uint16_t code;
  } cases[] = {
      {"a symbolic link to the open input", [] { ASSERT_EQ(symlink("IN", "OUT"), 0); }, 3},
      {"a hard link to the open input", [] { ASSERT_EQ(link("IN", "OUT"), 0); }, 5},
      {"a symbolic link elsewhere",
       [&] { ASSERT_EQ(symlink((elsewhere + "/target").c_str(), "OUT"), 0); }, 3},
      {"a dangling symbolic link",
       [&] { ASSERT_EQ(symlink((elsewhere + "/new").c_str(), "OUT"), 0); }, 3},
      {"a directory", [] { ASSERT_EQ(mkdir("OUT", 0700), 0); }, 5},
      {"a pipe nobody reads", [] { ASSERT_EQ(mkfifo("OUT", 0600), 0); }, 152},
      {"a hard link to a file elsewhere",
       [&] { ASSERT_EQ(link((elsewhere + "/target").c_str(), "OUT"), 0); }, 5},
      {"without any write permission, for root too",
       [] {
         Spit("OUT", "protected");
         ASSERT_EQ(chmod("OUT", 0444), 0);
       },
       5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Spit("IN", "the source\r\n");
    Spit(elsewhere + "/target", "precious");
    OsHandle in = -1, out = -1;
    ASSERT_EQ(OsOpenRead(Name("IN"), in), 0);
    c.make();
    struct stat before, after;
    ASSERT_EQ(lstat("OUT", &before), 0);
    EXPECT_EQ(OsCreate(Name("OUT"), out), c.code);
    ASSERT_EQ(lstat("OUT", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(Slurp("IN"), "the source\r\n");
    EXPECT_EQ(Slurp(elsewhere + "/target"), "precious");
    EXPECT_NE(access((elsewhere + "/new").c_str(), F_OK), 0) << "nothing made elsewhere";
    EXPECT_EQ(OsClose(in), 0);
    ASSERT_EQ(system("rm -rf OUT IN"), 0);
  }
}

TEST_F(PosixFiles, AWriteThatTakesNothingIsAFullDisk) {
  OsHandle out = -1;
  ASSERT_EQ(OsCreate(Name("OUT"), out), 0);
  const uint8_t x[128] = {};
  writes_taking_nothing = 1;
  EXPECT_EQ(OsWrite(out, x, sizeof x), kDiskFull);
  EXPECT_EQ(OsWrite(out, x, sizeof x), 0);
  EXPECT_EQ(OsClose(out), 0);
}

TEST_F(PosixFiles, TheOpenTableRunsOutCleanly) {
  Spit("IN", "x");
  std::vector<OsHandle> handles;
  for (int i = 0; i < kMaxOpenFiles; ++i) {
    OsHandle h = -1;
    ASSERT_EQ(OsOpenRead(Name("IN"), h), 0);
    handles.push_back(h);
  }
  OsHandle h = -1;
  EXPECT_EQ(OsOpenRead(Name("IN"), h), 4);
  EXPECT_EQ(OsCreate(Name("NEW"), h), 4);
  EXPECT_NE(access("NEW", F_OK), 0) << "a create that failed made nothing";
  EXPECT_EQ(OsClose(handles[3]), 0);
  EXPECT_EQ(OsCreate(Name("NEW"), h), 0);
  EXPECT_EQ(h, handles[3]) << "the freed place";
}

// A file whose identity fstat cannot give is not taken: kept open without
// it, the same-file guard could not see that a create is about to empty it.
TEST_F(PosixFiles, AFileWhoseFstatFailsIsNotTaken) {
  Spit("IN", "the source\r\n");
  OsHandle h = -1;
  fstat_overflows = true;
  EXPECT_EQ(OsOpenRead(Name("IN"), h), 31);
  EXPECT_EQ(OsCreate(Name("NEW"), h), 31);
  fstat_overflows = false;
  EXPECT_NE(access("NEW", F_OK), 0) << "a create that failed leaves nothing";
  EXPECT_EQ(Slurp("IN"), "the source\r\n");
  // Nothing was left open: every place of the table is still free.
  std::vector<OsHandle> handles;
  for (int i = 0; i < kMaxOpenFiles; ++i) {
    ASSERT_EQ(OsOpenRead(Name("IN"), h), 0);
    handles.push_back(h);
  }
  for (const OsHandle open : handles) EXPECT_EQ(OsClose(open), 0);
}

// Descriptors past 32,767 must not be cut to a 16-bit handle.
TEST_F(PosixFiles, HandlesAreIndependentOfDescriptorNumbers) {
  struct rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const struct rlimit wide = {40000, limit.rlim_max > 40000 ? limit.rlim_max : 40000};
  // Not a missing tool: where descriptors stop below 32,768 (no
  // CAP_SYS_RESOURCE, a low hard limit) the fault cannot happen at all.
  if (setrlimit(RLIMIT_NOFILE, &wide) != 0)
    GTEST_SKIP() << "descriptors end at " << limit.rlim_max << " here";
  ASSERT_EQ(dup2(0, 39000), 39000);
  std::vector<int> fillers;
  for (int fd = open("/dev/null", O_RDONLY); fd >= 0 && fd < 33000;
       fd = open("/dev/null", O_RDONLY))
    fillers.push_back(fd);
  Spit("IN", "past the limit");
  OsHandle in = -1;
  ASSERT_EQ(OsOpenRead(Name("IN"), in), 0);
  for (int fd : fillers) close(fd);
  uint8_t buf[32];
  uint16_t got = 0;
  EXPECT_EQ(OsRead(in, buf, sizeof buf, got), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "past the limit");
  EXPECT_EQ(OsClose(in), 0);
  close(39000);
  setrlimit(RLIMIT_NOFILE, &limit);
}

TEST_F(PosixFiles, DeleteIsTriedAgainAfterASignal) {
  Spit("OUT", "x");
  unlinks_interrupted = 2;
  EXPECT_EQ(OsDelete(Name("OUT")), 0);
  EXPECT_NE(access("OUT", F_OK), 0);
  EXPECT_EQ(OsDelete(Name("OUT")), 2);
  EXPECT_EQ(OsDelete(Name("con")), 5) << "the console device is not a file";
}

// work() in a child that then ends by an OS break: status 255.
template <typename Work>
void EndByAnOsBreak(Work work) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    work();
    OsBreakExit();
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
}

// An OS break removes a file created and not yet complete: open, or closed
// after a write that failed; one closed complete is kept.
TEST_F(PosixFiles, AnOsBreakRemovesWhatIsUnfinished) {
  const struct {
    const char* what;
    bool close, fail_a_write;
    bool kept;
  } cases[] = {
      {"still open", false, false, false},
      {"closed complete", true, false, true},
      {"closed after a failed write", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EndByAnOsBreak([&c] {
      OsHandle out = -1;
      if (OsCreate(Name("OUT"), out) != 0) _exit(1);
      const uint8_t x[4] = {'d', 'a', 't', 'a'};
      OsWrite(out, x, sizeof x);
      if (c.fail_a_write) {
        writes_taking_nothing = 1;
        OsWrite(out, x, sizeof x);
      }
      if (c.close) OsClose(out);
    });
    EXPECT_EQ(access("OUT", F_OK) == 0, c.kept);
    unlink("OUT");
  }
}

// The names marked for removal are whole, whatever was marked in the same
// place before: a shorter name after a longer one, the longest name there is.
TEST_F(PosixFiles, AnOsBreakRemovesTheNameMarkedLast) {
  const std::string longest(255, 'L');
  const struct {
    const char* what;
    std::string first, second;
  } cases[] = {
      {"a shorter name where a longer one was", "A-LONGER-NAME", "OUT"},
      {"a name of 255 characters", "OUT", longest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EndByAnOsBreak([&c] {
      OsHandle out = -1;
      if (OsCreate(Name(c.first), out) != 0 || OsClose(out) != 0) _exit(1);
      if (OsCreate(Name(c.second), out) != 0 || out != 0) _exit(2);
    });
    EXPECT_EQ(access(c.first.c_str(), F_OK), 0) << "closed complete: kept";
    EXPECT_NE(access(c.second.c_str(), F_OK), 0) << "unfinished: removed";
    unlink(c.first.c_str());
    unlink(c.second.c_str());
  }
}

}  // namespace

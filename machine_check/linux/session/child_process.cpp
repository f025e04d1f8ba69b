#include "child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../../../console/linux/retry.h"
#include "deadline.h"
#include "paths.h"

namespace {

// The child's start: no handler of the program's, nothing blocked, no
// terminal (a process group of its own: the terminal's Ctrl-\ is the
// program's key, not the child's end), and dead as soon as the program is.
void BecomeChild(pid_t parent) {
  setpgid(0, 0);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP && s != SIGPIPE) sigaction(s, &sa, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);  // the program ended before the line above
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) _exit(1);
  for (int fd = 0; fd <= 2; ++fd)
    if (RetryOnEintr([&] { return dup2(null, fd); }) < 0) _exit(1);
}

// Waits for the child's one byte of verdict, or kills it at the deadline.
bool Verdict(pid_t child, int from_child, int64_t deadline_ms) {
  char verdict = 0;
  ssize_t got = -1;
  for (;;) {
    const int64_t left = deadline_ms - NowMs();
    if (left <= 0) break;
    struct pollfd p = {from_child, POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got = RetryOnEintr([&] { return read(from_child, &verdict, 1); });
    break;
  }
  close(from_child);
  if (got != 1) kill(child, SIGKILL);  // silent past the deadline, or gone without a word
  int status = 0;
  RetryOnEintr([&] { return waitpid(child, &status, 0); });
  return got == 1 && verdict == 1;
}

}  // namespace

bool RunInChild(bool (*work)(void* context), void* context, int64_t deadline_ms) {
  int channel[2];
  if (pipe2(channel, O_CLOEXEC) != 0) return false;
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    close(channel[0]);
    close(channel[1]);
    return false;
  }
  if (child == 0) {
    close(channel[0]);
    BecomeChild(parent);
    const char verdict = work(context) ? 1 : 0;
    WriteAll(channel[1], &verdict, 1);
    _exit(0);
  }
  close(channel[1]);
  return Verdict(child, channel[0], deadline_ms);
}

bool FindProgram(const char* name, char* out, size_t size) {
  for (const char* list = getenv("PATH"); NextInList(&list, name, out, size);)
    if (access(out, X_OK) == 0) return true;
  return false;
}

namespace {

struct Exec {
  const char* path;
  const char* const* argv;
};

bool ExecAndWait(void* context) {
  const Exec& e = *static_cast<const Exec*>(context);
  const pid_t child = getpid();
  const pid_t program = fork();
  if (program < 0) return false;
  if (program == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // not inherited: dies with the child killed at the deadline
    if (getppid() != child) _exit(127);
    execv(e.path, const_cast<char* const*>(e.argv));
    _exit(127);
  }
  int status = 0;
  if (RetryOnEintr([&] { return waitpid(program, &status, 0); }) != program) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool RunProgram(const char* const argv[], int64_t deadline_ms) {
  char path[kMaxPath];
  const bool named = strchr(argv[0], '/') != nullptr;
  if (!named && !FindProgram(argv[0], path, sizeof path)) return false;
  Exec e = {named ? argv[0] : path, argv};
  return RunInChild(ExecAndWait, &e, deadline_ms);
}

/* Runs one program and reports its wall time and peak memory, measured
   from a small process so the figures are the program's own:
     spawn [-a ANSWER] [-o FILE] PROGRAM ARGS...
   -a: the program gets a new pseudo-terminal as its controlling terminal,
   with ANSWER already typed; its output there is read and dropped.
   -o: standard output to FILE. Prints: seconds peak_kib user_s sys_s status voluntary_switches
   involuntary_switches */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  const char* answer = NULL;
  const char* out = NULL;
  int opt;
  while ((opt = getopt(argc, argv, "+a:o:")) != -1) {
    if (opt == 'a') answer = optarg;
    if (opt == 'o') out = optarg;
  }
  if (optind >= argc) return 2;
  int master = -1, slave = -1;
  if (answer) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) || unlockpt(master)) return 2;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    struct termios mode;
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    struct winsize size = {25, 80, 0, 0};
    ioctl(slave, TIOCSWINSZ, &size);
    if (write(master, answer, strlen(answer)) < 0) return 2;
  }
  const double start = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (answer) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
    } else {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 2);
      dup2(out ? open(out, O_WRONLY | O_CREAT | O_TRUNC, 0666) : null, 1);
    }
    execvp(argv[optind], argv + optind);
    _exit(127);
  }
  if (answer) {
    close(slave);
    char drop[65536];
    while (read(master, drop, sizeof drop) > 0) {
    }
  }
  int status;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  const double wall = Now() - start;
  printf("%.6f %ld %.6f %.6f %d %ld %ld\n", wall, usage.ru_maxrss,
         usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6,
         usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6,
         WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_nvcsw,
         usage.ru_nivcsw);
  return 0;
}

"""Runs a program as a shell with job control does: in a process group of
its own, in the foreground of the terminal, so that a stop really stops it
(the kernel ignores SIGTSTP in an orphaned process group, which is what a
program started straight by tmux's shell is in). Exits with its status.
SIGUSR1 to this runner moves the program to the background without a stop,
as a shell's fg of another job would; SIGUSR2 brings it back and continues
it. With FOREGROUND_JOB_STOPS set, the name of each signal that stops the
program is added to that file, as a shell's jobs would tell it."""

import os
import signal
import sys


def foreground(pgrp):
    tty = os.open("/dev/tty", os.O_RDWR)
    old = signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.tcsetpgrp(tty, pgrp)
    signal.signal(signal.SIGTTOU, old)
    os.close(tty)


def main(argv):
    pid = os.fork()
    if pid == 0:
        os.setpgid(0, 0)
        foreground(os.getpgrp())
        os.execvp(argv[0], argv)
    signal.signal(signal.SIGUSR1, lambda *_: foreground(os.getpgrp()))

    def back(*_):
        foreground(pid)
        os.killpg(pid, signal.SIGCONT)

    signal.signal(signal.SIGUSR2, back)
    while True:
        try:
            _, status = os.waitpid(pid, os.WUNTRACED)
        except InterruptedError:
            continue
        if not os.WIFSTOPPED(status):
            break
        if os.environ.get("FOREGROUND_JOB_STOPS"):
            with open(os.environ["FOREGROUND_JOB_STOPS"], "a") as f:
                f.write(signal.Signals(os.WSTOPSIG(status)).name + "\n")
    foreground(os.getpgrp())
    code = os.waitstatus_to_exitcode(status)
    sys.exit(code if code >= 0 else 128 - code)


if __name__ == "__main__":
    main(sys.argv[1:])

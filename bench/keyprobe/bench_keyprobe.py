"""Measures the Linux keyprobe on a pseudo-terminal of 80x25:

- bytes the terminal backend writes per cursor key press in a run (Right,
  Left, and Right held against column 80), with the key-to-echo round trip;
- the time from process start (fork) to the banner on the terminal.

Usage: bench_keyprobe.py [path/to/keyprobe] [runs]
"""

import fcntl
import os
import select
import signal
import statistics
import struct
import sys
import termios
import time

KEYPROBE = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/keyprobe")
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 30

RIGHT = b"\x1b[C"
LEFT = b"\x1b[D"


class Pty:
    def __init__(self):
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.start = time.perf_counter()
        pid = os.fork()
        if pid == 0:
            os.close(master)
            os.login_tty(slave)
            os.execv(KEYPROBE, [KEYPROBE])
        os.close(slave)
        self.pid, self.fd = pid, master
        self.seen = b""

    def read_until(self, marker, timeout=5.0):
        """Bytes read up to and including marker; the time it appeared."""
        deadline = time.perf_counter() + timeout
        got = b""
        while marker not in got:
            left = deadline - time.perf_counter()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise TimeoutError(f"no {marker!r} in {got[-200:]!r}")
            got += os.read(self.fd, 65536)
        return got, time.perf_counter()

    def read_quiet(self, quiet=0.05):
        """Everything written until the terminal has been quiet for a while."""
        got = b""
        while select.select([self.fd], [], [], quiet)[0]:
            got += os.read(self.fd, 65536)
        return got

    def send(self, data):
        os.write(self.fd, data)

    def close(self):
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def start_to_banner():
    times = []
    for _ in range(RUNS):
        p = Pty()
        try:
            _, seen = p.read_until(b"KeyProbe V1.0")
            times.append((seen - p.start) * 1000)
        finally:
            p.close()
    return times


def per_key():
    p = Pty()
    try:
        p.read_until(b"Press any key to begin the speedup test.")
        p.read_quiet()
        p.send(b"x")
        p.read_until(b"Press [Enter] for fast speed.")
        p.read_quiet()
        results = {}
        for name, key, count in (("Right", RIGHT, 79), ("Left", LEFT, 79)):
            sizes, trips = [], []
            for _ in range(count):
                t0 = time.perf_counter()
                p.send(key)
                out, t1 = p.read_until(b"H")
                out += p.read_quiet(0.005)
                sizes.append(len(out))
                trips.append((t1 - t0) * 1000)
            results[name] = (sizes, trips)
        # Left at column 1 and Right at column 80: the cursor stays.
        p.send(LEFT * 10)
        idle_left = len(p.read_quiet(0.2))
        p.send(RIGHT * 79)
        p.read_quiet(0.2)
        p.send(RIGHT * 10)
        idle_right = len(p.read_quiet(0.2))
        return results, idle_left, idle_right
    finally:
        p.close()


def main():
    if not os.access(KEYPROBE, os.X_OK):
        sys.exit(f"no program at {KEYPROBE}")
    times = start_to_banner()
    results, idle_left, idle_right = per_key()
    print(f"keyprobe: {KEYPROBE}")
    print(
        f"process start to banner, {len(times)} runs: median {statistics.median(times):.2f} ms, "
        f"min {min(times):.2f} ms, max {max(times):.2f} ms"
    )
    for name, (sizes, trips) in results.items():
        print(
            f"bytes written per {name} press that moves the cursor: mean {statistics.mean(sizes):.2f}, "
            f"min {min(sizes)}, max {max(sizes)} ({len(sizes)} presses); "
            f"key to cursor move: median {statistics.median(trips):.3f} ms"
        )
    print(f"bytes written for 10 Left presses at column 1: {idle_left}")
    print(f"bytes written for 10 Right presses at column 80: {idle_right}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The tests of `make test`: every test of the main tree, then the unit tests
again in the sanitizer tree, then a check that the run left the machine as
it found it; one line at the end speaks for the whole run.

    tools/run-tests.py MAIN_TREE SANITIZER_TREE JOBS

A test that skips exits 77 (ctest's SKIP_RETURN_CODE) and says why on a
line "SKIPPED: why"; Python unittest's own "... skipped 'why'" lines are
read too, so a test that skips only some of its cases is named as well.

Left behind: every process the tests started is reparented to this one
(a child subreaper), so one still running at the end is theirs. As root the
run has a /tmp of its own (a private mount namespace, a scratch directory
bound on /tmp), so whatever is in it at the end is the tests'; as another
user the tests' TMPDIR is a directory of the run's own, and a new entry of
/tmp that this user owns is the tests'. A user the tests made carries the run's name, NIMBO_TEST_RUN, in its comment. What is surely
the tests' fails the run; a new user, group or /tmp entry that may be
another program's (on a developer's machine), or a new entry of $HOME or
of a directory in it, fails it only under CI. /tmp/.X11-unix, which an X
server makes where the system has not, is made first as root, as the
system would; a user's, new and empty at the end, is removed.
"""

import ctypes
import grp
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

PR_SET_CHILD_SUBREAPER = 36
X11_DIR = "/tmp/.X11-unix"
SKIPPED_LINE = re.compile(r"^SKIPPED: (.*)$", re.M)
# "test_x (module.Class.test_x) [case] ... skipped 'why'", the reason as repr() gives it.
UNITTEST_SKIP = re.compile(r"^\s*(\w+) \([\w.]+\)((?: \[.*?\])?)(?: \(.*\))? \.\.\. skipped (['\"])(.*)\3$", re.M)
CLASS_SKIP = re.compile(r"^setUpClass \(([\w.]+)\) \.\.\. skipped '(.*)'$", re.M)


def suite(tree, jobs, junit, *args):
    """ctest in TREE; its status, or None if it gave no report."""
    output_size = "1048576"
    ctest = subprocess.Popen(["ctest", "--output-on-failure", "-j", jobs, "--output-junit", junit,
                              "--test-output-size-passed", output_size,
                              "--test-output-size-failed", output_size, *args], cwd=tree)
    # Orphans of the tests come to this process: each is reaped as it ends,
    # so that none lingers as a zombie of a user a test is removing.
    while True:
        pid, status = os.waitpid(-1, 0)
        if pid == ctest.pid:
            ctest.returncode = os.waitstatus_to_exitcode(status)
            break
    return ctest.returncode if os.path.exists(junit) else None


def why_skipped(out, fallback):
    lines = SKIPPED_LINE.findall(out)
    if lines:
        return "; ".join(dict.fromkeys(s.strip() for s in lines))
    reasons = [why for _, why in CLASS_SKIP.findall(out)] + [m[-1] for m in UNITTEST_SKIP.findall(out)]
    return "; ".join(dict.fromkeys(reasons)) or fallback


def results(junit, prefix):
    """[(name, status, why)] with status passed, failed or skipped; why:
    the reason of a skip, or the cases skipped inside a test that ran."""
    found = []
    for case in ET.parse(junit).getroot().iter("testcase"):
        name = prefix + case.get("name")
        out = case.findtext("system-out") or ""
        if case.get("status") == "notrun":
            skipped = case.find("skipped")
            fallback = skipped.get("message", "") if skipped is not None else ""
            found.append((name, "skipped", why_skipped(out, fallback)))
        elif case.get("status") == "run":
            partly = [f"{test}{case} ({why})" for test, case, _, why in UNITTEST_SKIP.findall(out)]
            found.append((name, "passed", ", ".join(partly)))
        else:
            found.append((name, "failed", ""))
    return found


def processes():
    """{pid: (parent pid, state, command)} of every process."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        command = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        table[int(entry)] = (int(fields[1]), fields[0], command)
    return table


def descendants():
    """The processes below this one that still run (zombies reaped)."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            break
        if pid == 0:
            break
    table = processes()
    mine, todo = {}, [os.getpid()]
    while todo:
        parent = todo.pop()
        for pid, (ppid, state, command) in table.items():
            if ppid == parent and pid not in mine and state != "Z":
                mine[pid] = command
                todo.append(pid)
    return mine


def leftover_processes():
    """Processes the tests left running, given a few seconds to end, then killed."""
    deadline = time.monotonic() + 5
    while descendants() and time.monotonic() < deadline:
        time.sleep(0.1)
    left = descendants()
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    time.sleep(0.2)
    descendants()
    return [f"process {command} (pid {pid}, killed)" for pid, command in sorted(left.items())]


def entries_of(home):
    """The paths in home and in its directories, one level down: where a
    program writes its settings (~/.mlterm/challenge, ~/.config/foo)."""
    found = set()
    if not home or not os.path.isdir(home):
        return found
    for entry in os.scandir(home):
        found.add(entry.path)
        if entry.is_dir(follow_symlinks=False):
            try:
                found.update(e.path for e in os.scandir(entry.path))
            except OSError:
                pass
    return found


def own_tmp():
    """A scratch directory for the run's /tmp or TMPDIR: open to all as /tmp
    is, for the users the desktop tests make."""
    path = tempfile.mkdtemp(prefix="nimbo-tests.", dir="/tmp")
    os.chmod(path, 0o1777)
    return path


def in_namespace():
    """As root: this script again, in a mount namespace whose /tmp is a
    scratch directory; None where no namespace can be had."""
    if os.geteuid() != 0 or os.environ.get("NIMBO_TESTS_TMP") or not shutil.which("unshare"):
        return None
    unshare = ["unshare", "--mount", "--propagation", "private", "--"]
    if subprocess.run([*unshare, "true"], capture_output=True).returncode != 0:
        return None
    private = own_tmp()
    try:
        env = dict(os.environ, NIMBO_TESTS_TMP=private)
        return subprocess.call([*unshare, sys.executable, os.path.abspath(__file__), *sys.argv[1:]], env=env)
    finally:
        shutil.rmtree(private, ignore_errors=True)


def take_tmp(private):
    """In the namespace: what /tmp holds now (a checkout, a build tree, an
    X server's socket directory) stays itself at its place, bound into the
    scratch directory, which then stands on /tmp: a new entry of /tmp is
    this run's."""
    for name in os.listdir("/tmp"):
        real, inside = os.path.join("/tmp", name), os.path.join(private, name)
        if real == private:
            continue
        try:
            if os.path.islink(real):
                os.symlink(os.readlink(real), inside)
                continue
            if os.path.isdir(real):
                os.mkdir(inside)
            else:
                open(inside, "w").close()
        except FileNotFoundError:
            continue
        bound = subprocess.run(["mount", "--bind", real, inside], capture_output=True, text=True)
        if bound.returncode != 0:
            if os.path.lexists(real):
                raise RuntimeError(f"cannot keep {real} in the tests' /tmp: {bound.stderr.strip()}")
            os.rmdir(inside) if os.path.isdir(inside) else os.unlink(inside)  # gone meanwhile
    subprocess.run(["mount", "--rbind", private, "/tmp"], check=True)


def main():
    rc = in_namespace()
    if rc is not None:
        return rc
    main_tree, asan_tree, jobs = sys.argv[1:4]
    ci = bool(os.environ.get("CI"))
    run = os.environ.setdefault("NIMBO_TEST_RUN", f"{os.uname().nodename}-{os.getpid()}-{time.time():.0f}")
    users = {u.pw_name for u in pwd.getpwall()}
    groups = {g.gr_name for g in grp.getgrall()}
    private_tmp = bool(os.environ.get("NIMBO_TESTS_TMP"))
    if private_tmp:
        try:
            take_tmp(os.environ["NIMBO_TESTS_TMP"])
        except (OSError, RuntimeError, subprocess.CalledProcessError) as e:
            # /tmp is still the machine's own: the run goes on without it.
            print(f"the tests' /tmp is not their own: {e}")
            private_tmp = False
    # An X server makes /tmp/.X11-unix where the system has not (a container
    # or chroot, without systemd-tmpfiles): root makes it first, as the system
    # would (root's, 1777); a user's tests leave it theirs, removed at the end.
    x11_made = not os.path.lexists(X11_DIR)
    if x11_made and os.geteuid() == 0:
        os.mkdir(X11_DIR)
        os.chmod(X11_DIR, 0o1777)
        x11_made = False
    tmp_before = set(os.listdir("/tmp"))
    home = os.environ.get("HOME", "")
    home_before = entries_of(home)
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    tmpdir = "/tmp" if private_tmp else own_tmp()
    os.environ["TMPDIR"] = tmpdir
    reports = tempfile.mkdtemp(prefix="reports.", dir=tmpdir)
    try:
        junits = {"": os.path.join(reports, "main.xml"), "sanitizers/": os.path.join(reports, "asan.xml")}
        finished = suite(main_tree, jobs, junits[""]) is not None
        finished = suite(asan_tree, jobs, junits["sanitizers/"], "-L", "unit") is not None and finished
        found = []
        if finished:
            for prefix, junit in junits.items():
                found += results(junit, prefix)
    finally:
        left = leftover_processes()
        shutil.rmtree(reports, ignore_errors=True)
        names = sorted(set(os.listdir(tmpdir)) - (tmp_before if private_tmp else set()))
        left += [f"file {os.path.join(tmpdir, n)}" for n in names]
        if not private_tmp:
            shutil.rmtree(tmpdir, ignore_errors=True)
    if x11_made and not private_tmp:
        try:
            if os.lstat(X11_DIR).st_uid == os.geteuid():
                os.rmdir(X11_DIR)  # only when empty: its servers have ended
        except OSError:
            pass
    unowned = []
    # The invoking user's home: nothing of the tests belongs there, though
    # the user's own programs may write there meanwhile.
    unowned += [f"file {path}" for path in sorted(entries_of(home) - home_before)]
    for user in sorted({u.pw_name for u in pwd.getpwall()} - users):
        comment = pwd.getpwnam(user).pw_gecos
        if f"run {run}" in comment:
            left.append(f"user {user}")
        elif "run " not in comment:  # a user another run's test made says so
            unowned.append(f"user {user}")
    for group in sorted({g.gr_name for g in grp.getgrall()} - groups):
        try:
            pwd.getpwnam(group)  # a user's own group, named with the user
        except KeyError:
            unowned.append(f"group {group}")
    if not private_tmp:
        for name in sorted(set(os.listdir("/tmp")) - tmp_before):
            try:
                owner = os.lstat(os.path.join("/tmp", name)).st_uid
            except FileNotFoundError:
                continue
            # Not root: only what this user owns can be the tests'.
            if owner == os.geteuid():
                (unowned if owner == 0 else left).append(f"file /tmp/{name}")

    print()
    for name, status, why in found:
        if status == "passed" and why:
            print(f"skipped in part: {name}: {why}")
    if unowned:
        print("new since the tests began" + ("" if ci else " (maybe not the tests')") + ": "
              + ", ".join(unowned))
    if left or (ci and unowned):
        print("left behind by the tests: " + ", ".join(left + (unowned if ci else [])))
        found.append(("the check for what the tests leave behind", "failed", ""))
    failed = [name for name, status, _ in found if status == "failed"]
    if failed:
        print("failed: " + ", ".join(failed))
    if not finished:
        print("make test: FAILED (a test run did not finish)")
        return 1
    skipped = [f"{name}: {why}" for name, status, why in found if status == "skipped"]
    passed = sum(status == "passed" for _, status, _ in found)
    line = f"{passed} passed, {len(failed)} failed"
    if skipped:
        line += f", {len(skipped)} skipped ({'; '.join(skipped)})"
    print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

"""First contact, on a machine with g++, CMake and make but none of the test
tools: a fresh copy of this source tree (its tracked files, as a clone has
them) where `make run` builds the two programs alone and reaches keyprobe's
banner; a configure that failed does not stop the next `make run`; `make
dos` needs nothing more (without an x86 g++, as on armhf, it fails saying
why); `make test` after it puts the trees on Ninja, which its tests need;
and without g++ and CMake, `make run` installs them as root or else prints
the apt-get line and stops. The README names every
package that building and testing install.

The test tools are hidden in a private mount namespace (unshare -m): the
commands, headers, libraries and CMake files of every package that
tools/install-test-deps.sh installs on this machine, except those the build
itself needs, under any of their names.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time

from distcheck import BUILD, SRC, check, need, unavailable
from tmuxterm import Term

BUILD_PACKAGES = {"g++", "cmake", "coreutils", "util-linux", "gzip"}
BANNER = "KeyProbe V1.0       "


def needs_of(script):
    """(test, package) pairs: the TEST:PACKAGE words of a deps script."""
    with open(os.path.join(SRC, "tools", script)) as f:
        text = f.read()
    return re.findall(r"(?<![\w/$-])([!=/\w.+-]+):([a-z0-9][a-z0-9.+-]+)(?=[\s\"])", text)


test_needs = needs_of("install-test-deps.sh")
build_needs = needs_of("install-build-deps.sh")

# The README's requirements name every package either script installs.
with open(os.path.join(SRC, "README.md")) as f:
    readme = f.read()
section = readme.split("\n## Requirements\n", 1)[-1].split("\n## ", 1)[0]
check(section != readme, "README.md has no Requirements section")
named = set(re.findall(r"`([a-z0-9][a-z0-9.+-]*)`", section))
unnamed = sorted({pkg for _, pkg in test_needs + build_needs} - named)
check(not unnamed, f"README.md's Requirements do not name {unnamed}")
check(len(test_needs) > 10 and ("g++", "g++") in build_needs, f"deps lists not read: {build_needs}")

need("git", "unshare", "mount", "dpkg", "tmux", "setpriv")
# Hidden are the packages of this machine's pairs (amd64's cross compilers
# are no arm64 machine's).
listed = subprocess.run(["sh", os.path.join(SRC, "tools", "install-test-deps.sh"), "--list"],
                        capture_output=True, text=True, check=True).stdout.split()
here = [tuple(pair.split(":", 1)) for pair in listed]
check(set(here) <= set(test_needs) and len(here) > 10, f"install-test-deps.sh --list: {listed}")
hidden_packages = sorted({pkg for _, pkg in here} - BUILD_PACKAGES)
hidden_tests = [what for what, pkg in here if pkg in hidden_packages and what != "!"]


def listing(pkg):
    """The paths dpkg lists for an installed package."""
    r = subprocess.run(["dpkg", "-L", pkg], capture_output=True, text=True)
    return set(filter(None, r.stdout.split("\n"))) if r.returncode == 0 else set()


def package_paths(pkg):
    """What hides a package from a build: the directories it alone fills,
    and its other files under the programs', headers' and libraries' trees."""
    listed = listing(pkg)

    def entries(d):
        """What d holds, or None where only root may look (polkit's rules.d)."""
        try:
            return list(os.scandir(d))
        except PermissionError:
            return None

    def only_listed(d):
        held = entries(d)
        return held is not None and all(
            e.path in listed and (e.is_symlink() or not e.is_dir() or only_listed(e.path)) for e in held)

    exclusive = []
    for d in sorted(p for p in listed if os.path.isdir(p) and not os.path.islink(p)):
        if not any(d.startswith(e + "/") for e in exclusive) and entries(d) and only_listed(d):
            exclusive.append(d)
    # A -dev package's libfoo.so is a link to another package's library
    # (which the build tools themselves may load): hidden is the package's own.
    own = {os.path.realpath(q) for q in listed if q and not os.path.islink(q)}
    files = [p for p in listed if re.match(r"/(usr/)?(s?bin|include|lib|libexec|src)/", p)
             and not os.path.isdir(p) and not any(p.startswith(e + "/") for e in exclusive)
             and not (os.path.islink(p) and os.path.realpath(p) not in own)]
    return exclusive + files


# What the build runs stays, under every name: where the native g++ has a
# triplet name (aarch64-linux-gnu-g++ on arm64) that name is the g++
# package's too.
kept = {os.path.realpath(p) for pkg in BUILD_PACKAGES for p in listing(pkg) if os.path.lexists(p)}
hide = set()
for pkg in hidden_packages:
    hide.update(os.path.realpath(p) for p in package_paths(pkg) if os.path.lexists(p))
for what in list(hidden_tests):
    if what.startswith("/"):
        if os.path.lexists(what):  # a file the deps script looks for, wherever it lies
            hide.add(os.path.realpath(what))
        continue
    found = {os.path.realpath(os.path.join(d, what)) for d in os.environ["PATH"].split(":")
             if d and os.path.lexists(os.path.join(d, what))}
    if found & kept:
        hidden_tests.remove(what)
    else:
        hide.update(found)
hide -= kept

tmp = tempfile.mkdtemp(prefix="first-run.")
os.chmod(tmp, 0o755)
try:
    empty_dir = os.path.join(tmp, "empty")
    empty_file = os.path.join(tmp, "empty-file")
    os.mkdir(empty_dir)
    open(empty_file, "w").close()
    lines = ["set -e"]
    covered = [p for p in hide if os.path.isdir(p)]
    for p in sorted(hide):
        if os.path.exists(p) and not any(p.startswith(d + "/") for d in covered):
            lines.append(f"mount --bind {empty_dir if os.path.isdir(p) else empty_file} '{p}'")
    # The namespace must hide what it says, or the test proves nothing.
    for what in hidden_tests:
        if what.startswith("/"):
            lines.append(f"[ ! -s '{what}' ] || {{ echo 'still there: {what}'; exit 99; }}")
        else:
            lines.append(f"! command -v '{what}' >/dev/null || {{ echo 'still there: {what}'; exit 99; }}")
    lines.append('exec "$@"')
    hider = os.path.join(tmp, "hide.sh")
    with open(hider, "w") as f:
        f.write("\n".join(lines) + "\n")
    unshare = ["unshare", "-m"] if os.geteuid() == 0 else ["unshare", "-r", "-m"]
    probe = subprocess.run(unshare + ["true"], capture_output=True, text=True)
    if probe.returncode != 0:
        unavailable(f"no private mount namespace here: {probe.stderr.strip()}")
    hidden = [*unshare, "sh", hider]

    # The fresh tree: from here to the banner is what a new user waits.
    start = time.monotonic()
    tree = os.path.join(tmp, "nimbo")
    files = subprocess.run(["git", "ls-files", "-z"], cwd=SRC, capture_output=True,
                           check=True).stdout.decode().split("\0")
    for name in filter(None, files):
        if os.path.lexists(os.path.join(SRC, name)):
            os.makedirs(os.path.join(tree, os.path.dirname(name)), exist_ok=True)
            shutil.copy2(os.path.join(SRC, name), os.path.join(tree, name), follow_symlinks=False)
    command = " ".join(hidden + ["make", "run"])
    with Term(command, cwd=tree, env={"DISPLAY": ""}) as t:
        t.wait_for(lambda s: s[1].startswith(BANNER) or os.path.exists(os.path.join(t.dir, "rc")),
                   timeout=600)
        banner = time.monotonic() - start
        check(t.row(2).startswith(BANNER), "make run did not reach the banner:\n" + "\n".join(t.screen()))
        t.wait_for("Press any key to begin the speedup test.")
        t.keys("x")
        t.wait_for("This is normal speed.")
        t.keys("Enter")
        t.wait_for("This should be fast.")
        t.keys("Enter")
        check(t.wait_exit() == 0, "make run did not end with 0:\n" + "\n".join(t.screen()))
    build = os.path.join(tree, "build")
    built = sorted(os.path.relpath(os.path.join(top, n), build)
                   for top, _, names in os.walk(build) if "/CMakeFiles" not in top + "/"
                   for n in names if os.access(os.path.join(top, n), os.X_OK)
                   and open(os.path.join(top, n), "rb").read(4) == b"\x7fELF")
    check(built == ["keyprobe", "repage"], f"make run built more than the two programs: {built}")
    check(not os.path.exists(os.path.join(build, "build.ninja")), "Ninja was used, though hidden")
    print(f"fresh tree to keyprobe's banner with `make run`: {banner:.1f} s")

    # Then make test, as the README goes on, with Ninja now there: its trees
    # are Ninja's, the one make run made started afresh (its test-deps step,
    # which installs, left out: this machine's packages are as they are).
    r = subprocess.run(["make", "-o", "test-deps", "test-configure"], cwd=tree, capture_output=True, text=True,
                       timeout=300)
    check(r.returncode == 0, f"make test's configure after make run failed:\n{r.stdout}{r.stderr}")
    for test_tree in (build, os.path.join(tree, "build-asan")):
        with open(os.path.join(test_tree, "CMakeCache.txt")) as f:
            generator = re.search(r"^CMAKE_GENERATOR:INTERNAL=(.*)$", f.read(), re.M)
        check(generator and generator.group(1) == "Ninja" and os.path.exists(os.path.join(test_tree, "build.ninja"))
              and not os.path.exists(os.path.join(test_tree, "Makefile")),
              f"make test after make run: {test_tree} is not a Ninja tree ({generator and generator.group(1)})")
    print("make test after make run: its trees are Ninja's")

    # A configure that fails leaves its cache; the next make starts afresh.
    shutil.rmtree(build)
    r = subprocess.run(hidden + ["make", "run", "CMAKE_FLAGS=-DCMAKE_CXX_COMPILER=/nonexistent/c++"],
                       cwd=tree, capture_output=True, text=True, timeout=120)
    check(r.returncode != 0 and os.path.exists(os.path.join(build, "CMakeCache.txt")),
          f"the failing configure did not fail as meant ({r.returncode}):\n{r.stdout}{r.stderr}")
    r = subprocess.run(hidden + ["make", "dos"], cwd=tree, capture_output=True, text=True, timeout=600)
    dos = os.path.join(build, "dos")
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        dos_compiler = re.search(r"^DOS_CXX:FILEPATH=(?!.*NOTFOUND).+$", f.read(), re.M)
    if dos_compiler:
        check(r.returncode == 0, f"make dos after a failed configure:\n{r.stdout}{r.stderr}")
        check(os.path.isfile(os.path.join(dos, "KEYPROBE.COM")) and os.path.isfile(os.path.join(dos, "REPAGE.COM"))
              and not os.path.exists(os.path.join(dos, "helpers")), f"make dos built: {sorted(os.listdir(dos))}")
    else:  # a machine without an x86 g++ (armhf): the one line, then a failure
        check(r.returncode != 0 and "the DOS programs are left out" in r.stderr,
              f"make dos without an x86 g++ said ({r.returncode}):\n{r.stdout}{r.stderr}")
    with Term(command, cwd=tree, env={"DISPLAY": ""}) as t:
        t.wait_for(lambda s: s[1].startswith(BANNER) or os.path.exists(os.path.join(t.dir, "rc")),
                   timeout=600)
        check(t.row(2).startswith(BANNER), "make run after a failed configure:\n" + "\n".join(t.screen()))
        t.keys("C-\\")
        t.wait_exit()
    print("a failed configure: the next make dos and make run work")

    # Without g++ and CMake: as root, apt-get installs them (a stand-in
    # apt-get here, which only logs); otherwise the line to run is printed.
    bin_dir = os.path.join(tmp, "bin")
    os.mkdir(bin_dir)
    for tool in ("make", "id", "nproc"):
        os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
    log = os.path.join(tmp, "apt-get.log")
    with open(os.path.join(bin_dir, "apt-get"), "w") as f:
        f.write(f"#!/bin/sh\necho \"$*\" >> {log}\n")
    os.chmod(os.path.join(bin_dir, "apt-get"), 0o755)
    env = dict(os.environ, PATH=bin_dir)
    as_root = [] if os.geteuid() == 0 else [shutil.which("unshare"), "-r"]
    scratch = os.path.join(tmp, "scratch")
    os.mkdir(scratch)
    os.chmod(scratch, 0o777)
    run = ["make", "-C", tree, "run", f"BUILD={scratch}/build"]
    r = subprocess.run(as_root + run, env=env, capture_output=True, text=True, timeout=60)
    with open(log) as f:
        calls = f.read().split("\n")
    check(calls[0] == "update -qq" and re.fullmatch(r"install -y -qq --no-install-recommends g\+\+ cmake", calls[1]),
          f"as root, apt-get was called as {calls}")
    as_user = [shutil.which("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []
    r = subprocess.run(as_user + run, env=env, capture_output=True, text=True, timeout=60)
    check(r.returncode != 0 and "\napt-get update && apt-get install --no-install-recommends g++ cmake\n" in "\n" + r.stderr,
          f"as a user, make run said ({r.returncode}):\n{r.stdout}{r.stderr}")
    check(not os.path.exists(os.path.join(scratch, "build")), "make run went on without g++ and CMake")
    print("without g++ and CMake: installed as root, the apt-get line printed otherwise")
finally:
    shutil.rmtree(tmp, ignore_errors=True)

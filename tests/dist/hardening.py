"""The Linux programs are compiled and linked with the hardening flags that
dpkg-buildflags gives Debian's packages (every hardening feature on), and
with the same flags in a tree configured where dpkg-buildflags cannot be
found: what is installed at configure time changes nothing."""

import json
import os
import re
import shlex
import shutil
import subprocess
import tempfile

from distcheck import BUILD, SRC, check, need, run, unavailable

PROGRAM_DIRS = ("console", "machine_check", "repaginate")
# Optimisation and debug information stay with the build type; the path
# mapping is the build's own (both trees mapped).
NOT_HARDENING = re.compile(r"^-(O.*|g|ffile-prefix-map=.*)$")

if not os.path.exists(os.path.join(BUILD, "compile_commands.json")):
    unavailable("this build tree has no compile_commands.json")
need("dpkg-buildflags", "cmake", "g++", "objcopy")
with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
    cache = f.read()
if re.search(r"^(SANITIZE:BOOL=ON|HARDENING:BOOL=OFF|CMAKE_BUILD_TYPE:STRING=Debug)$", cache, re.M):
    unavailable("this build tree is not built with the hardening flags")


def debian_flags(kind):
    out = run("dpkg-buildflags", "--get", kind, cwd=SRC,
              env=dict(os.environ, DEB_BUILD_MAINT_OPTIONS="hardening=+all")).stdout.split()
    return [flag for flag in out if not NOT_HARDENING.match(flag)]


def tree_flags(tree):
    """Compile flags by program source file and link flags by program, the
    tree's own paths taken out."""
    def clean(flags):
        return [f.replace(tree, "TREE") for f in flags]

    with open(os.path.join(tree, "compile_commands.json")) as f:
        entries = json.load(f)
    compile_flags = {}
    for e in entries:
        rel = os.path.relpath(e["file"], SRC)
        args = shlex.split(e["command"])
        # The unit tests compile some program sources again, for themselves.
        if rel.split(os.sep)[0] in PROGRAM_DIRS and not args[args.index("-o") + 1].startswith("tests/"):
            compile_flags[rel] = clean(args[1:])
    link_flags = {}
    ninja = os.path.join(tree, "build.ninja")
    with open(ninja) as f:
        text = f.read()
    for program in ("keyprobe", "repage"):
        m = re.search(rf"^build {program}: CXX_EXECUTABLE_LINKER\S*.*\n((?:  .*\n)*)", text, re.M)
        check(m, f"{ninja}: no link step for {program}")
        flags = re.search(r"^  LINK_FLAGS = (.*)$", m.group(1), re.M)
        link_flags[program] = clean(shlex.split(flags.group(1)) if flags else [])
    return compile_flags, link_flags


if not os.path.exists(os.path.join(BUILD, "build.ninja")):
    unavailable("this build tree was not made with Ninja")
need("ninja")
compile_flags, link_flags = tree_flags(BUILD)
check({rel.split(os.sep)[0] for rel in compile_flags} == set(PROGRAM_DIRS),
      f"program sources in compile_commands.json: {sorted(compile_flags)}")
want_compile = debian_flags("CPPFLAGS") + debian_flags("CXXFLAGS")
want_link = debian_flags("LDFLAGS")
check(want_compile and want_link, "dpkg-buildflags gave no hardening flags")
for rel, flags in compile_flags.items():
    missing = [f for f in want_compile if f not in flags]
    check(not missing, f"{rel} is compiled without {missing}: {flags}")
for program, flags in link_flags.items():
    missing = [f for f in want_link if f not in flags]
    check(not missing, f"{program} is linked without {missing}: {flags}")
print(f"{len(compile_flags)} program sources and 2 programs built with dpkg-buildflags' "
      f"{' '.join(want_compile + want_link)}")

# A tree configured where no dpkg-buildflags is found: only the tools the
# configure needs on PATH, and CMake's own system directories not searched.
with tempfile.TemporaryDirectory() as tmp:
    bin_dir = os.path.join(tmp, "bin")
    os.mkdir(bin_dir)
    for tool in ("g++", "c++", "objcopy", "ninja", "as", "ld"):
        path = shutil.which(tool)
        if path:
            os.symlink(path, os.path.join(bin_dir, tool))
    tree = os.path.join(tmp, "tree")
    build_type = re.search(r"^CMAKE_BUILD_TYPE:STRING=(.*)$", cache, re.M).group(1)
    r = subprocess.run([shutil.which("cmake"), "-S", SRC, "-B", tree, "-G", "Ninja",
                        f"-DCMAKE_CXX_COMPILER={os.path.realpath(shutil.which('g++'))}",
                        f"-DCMAKE_MAKE_PROGRAM={shutil.which('ninja')}",
                        f"-DCMAKE_BUILD_TYPE={build_type}",
                        "-DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF"],
                       capture_output=True, text=True, timeout=120,
                       env=dict(os.environ, PATH=bin_dir))
    check(r.returncode == 0, f"configure without dpkg-buildflags failed:\n{r.stdout}\n{r.stderr}")
    check(shutil.which("dpkg-buildflags", path=bin_dir) is None, "dpkg-buildflags is still on PATH")
    bare_compile, bare_link = tree_flags(tree)
    for rel in compile_flags:
        # -Werror comes from CI's configure, not from the hardening flags.
        check([f for f in bare_compile.get(rel, []) if f != "-Werror"] ==
              [f for f in compile_flags[rel] if f != "-Werror"],
              f"{rel}: flags differ without dpkg-buildflags:\n  {bare_compile.get(rel)}\n  {compile_flags[rel]}")
    check(bare_link == link_flags, f"link flags differ without dpkg-buildflags: {bare_link} {link_flags}")
print("the same flags in a tree configured without dpkg-buildflags")

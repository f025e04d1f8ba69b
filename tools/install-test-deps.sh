#!/bin/sh
# Installs the Debian packages the tests need, only those missing, and only
# when running as root; otherwise says what is missing and fails.
set -u

# command-or-file : package
NEEDS="
cmake:cmake
g++:g++
ninja:ninja-build
python3:python3
tmux:tmux
pgrep:procps
Xvfb:xvfb
xset:x11-xserver-utils
xdotool:xdotool
xterm:xterm
urxvt:rxvt-unicode
infocmp:ncurses-bin
/usr/share/terminfo/m/mlterm:ncurses-term
clang++:clang
/usr/include/gtest/gtest.h:libgtest-dev
dosbox:dosbox
timeout:coreutils
/usr/lib/x86_64-linux-gnu/libX11.so.6:libx11-6
groff:groff-base
man:man-db
lintian:lintian
dpkg-shlibdeps:dpkg-dev
file:file
setpriv:util-linux
unzip:unzip
gzip:gzip
clang-format:clang-format
clang-tidy:clang-tidy
cppcheck:cppcheck
git:git
"

missing=""
for need in $NEEDS; do
  what=${need%%:*}
  pkg=${need#*:}
  case $what in
    /*) [ -e "$what" ] && continue ;;
    *) command -v "$what" >/dev/null 2>&1 && continue ;;
  esac
  case " $missing " in *" $pkg "*) ;; *) missing="$missing $pkg" ;; esac
done

# libFuzzer comes with clang's runtime package.
if command -v clang++ >/dev/null 2>&1; then
  probe=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' > "$probe/f.cc"
  clang++ -fsanitize=fuzzer "$probe/f.cc" -o "$probe/f" >/dev/null 2>&1 || missing="$missing libclang-rt-dev"
  rm -rf "$probe"
fi

[ -z "$missing" ] && exit 0
if [ "$(id -u)" != 0 ]; then
  echo "missing test tools; install these Debian packages:$missing" >&2
  exit 1
fi
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq && apt-get install -y -qq --no-install-recommends $missing

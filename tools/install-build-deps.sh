#!/bin/sh
# Installs the Debian packages that building needs, only those missing:
# with apt-get when running as root; otherwise it prints the apt-get line
# that root would run and fails.
#
#   tools/install-build-deps.sh [package] [python] [dos] [TEST:PACKAGE ...]
#
# The programs need g++ and CMake (make, which runs this, is the build
# tool; Ninja is used where installed). "package" adds what CPack's Debian
# generator runs, "python" the interpreter of the tools and benchmarks,
# "dos" a g++ that makes 16-bit x86 code where the host's cannot. A
# TEST is a command, an absolute path that must exist, "=" for a package
# dpkg must have installed (a library, whose files sit in a directory named
# after the machine's architecture), or "!" for a package found missing by
# other means (tools/install-test-deps.sh passes its list).
set -u

needs="g++:g++ cmake:cmake"
for arg in "$@"; do
  case $arg in
    package) needs="$needs dpkg-shlibdeps:dpkg-dev file:file" ;;
    python) needs="$needs python3:python3" ;;
    dos) case $(dpkg --print-architecture 2>/dev/null) in
           amd64 | i386) ;;  # the host's g++ does
           # Where Debian has the cross compiler for this machine (not on
           # armhf): elsewhere the DOS programs are left out, and make says so.
           *) [ -n "$(apt-cache madison g++-i686-linux-gnu 2>/dev/null)" ] &&
                needs="$needs i686-linux-gnu-g++:g++-i686-linux-gnu" ;;
         esac ;;
    ?*:?*) needs="$needs $arg" ;;
    *) echo "$0: unknown argument: $arg" >&2; exit 2 ;;
  esac
done

missing=""
for need in $needs; do
  what=${need%%:*}
  pkg=${need#*:}
  case $what in
    !) ;;
    =) [ "$(dpkg-query -W -f '${db:Status-Abbrev}' "$pkg:$(dpkg --print-architecture)" 2>/dev/null)" = "ii " ] &&
         continue ;;
    /*) [ -e "$what" ] && continue ;;
    *) command -v "$what" >/dev/null 2>&1 && continue ;;
  esac
  case " $missing " in *" $pkg "*) ;; *) missing="$missing $pkg" ;; esac
done

[ -z "$missing" ] && exit 0
if [ "$(id -u)" != 0 ]; then
  echo "Debian packages needed here are missing; as root, run:" >&2
  echo "apt-get update && apt-get install --no-install-recommends$missing" >&2
  exit 1
fi
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq && apt-get install -y -qq --no-install-recommends $missing

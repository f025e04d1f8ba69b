#!/bin/sh
# Installs the Debian packages that building needs, only those missing:
# with apt-get when running as root; otherwise it prints the apt-get line
# that root would run and fails.
#
#   tools/install-build-deps.sh [package] [python] [TEST:PACKAGE ...]
#
# The programs need g++ and CMake (make, which runs this, is the build
# tool; Ninja is used where installed). "package" adds what CPack's Debian
# generator runs, "python" the interpreter of the tools and benchmarks. A
# TEST is a command, an absolute path that must exist, or "!" for a package
# found missing by other means (tools/install-test-deps.sh passes its list).
set -u

needs="g++:g++ cmake:cmake"
for arg in "$@"; do
  case $arg in
    package) needs="$needs dpkg-shlibdeps:dpkg-dev file:file" ;;
    python) needs="$needs python3:python3" ;;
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

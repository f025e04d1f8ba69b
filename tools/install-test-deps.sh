#!/bin/sh
# Installs the Debian packages the tests need, only those missing, and only
# when running as root; otherwise says what is missing and fails
# (tools/install-build-deps.sh does the work). With --list it only prints
# the TEST:PACKAGE pairs that apply to this machine.
set -u

# command-or-file : package (or = : a library's package, asked of dpkg).
# A command outside a user's PATH (in /sbin) is named by its path as its
# package installs it, so that a user finds what root installed.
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
mlterm:mlterm
infocmp:ncurses-bin
/usr/share/terminfo/m/mlterm:ncurses-term
/usr/share/terminfo/x/xterm-kitty:kitty-terminfo
clang++:clang
/usr/include/gtest/gtest.h:libgtest-dev
dosbox:dosbox
qemu-system-i386:qemu-system-x86
mformat:mtools
/sbin/fsck.vfat:dosfstools
timeout:coreutils
=:libx11-6
groff:groff-base
man:man-db
lintian:lintian
dpkg-shlibdeps:dpkg-dev
dpkg-buildpackage:dpkg-dev
dh:debhelper
/usr/share/build-essential/list:build-essential
file:file
setpriv:util-linux
strace:strace
unzip:unzip
gzip:gzip
clang-format:clang-format
clang-tidy:clang-tidy
valgrind:valgrind
cppcheck:cppcheck
git:git
sway:sway
foot:foot
wtype:wtype
mutter:mutter
kwin_wayland:kwin-wayland
kwriteconfig5:libkf5config-bin
dbus-run-session:dbus-daemon
dbus-monitor:dbus-bin
busctl:systemd
gsettings:libglib2.0-bin
/usr/sbin/useradd:passwd
/usr/libexec/dconf-service:dconf-service
/usr/share/glib-2.0/schemas/org.gnome.desktop.peripherals.gschema.xml:gsettings-desktop-schemas
=:libglib2.0-0
/usr/lib/python3/dist-packages/gi/__init__.py:python3-gi
=:gir1.2-glib-2.0
xfsettingsd:xfce4-settings
xfconf-query:xfconf
mate-settings-daemon:mate-settings-daemon
phoc:phoc
muffin:muffin
/usr/share/glib-2.0/schemas/org.cinnamon.desktop.peripherals.gschema.xml:cinnamon-desktop-data
/usr/share/glib-2.0/schemas/org.cinnamon.settings-daemon.peripherals.gschema.xml:cinnamon-settings-daemon
=:libxkbcommon0
"

# What the labwc test builds labwc with, only where its source is there
# (THIRDPARTY_DIR, which .ci/run sets): elsewhere the test is skipped.
if [ -e "${THIRDPARTY_DIR:-/nonexistent}/labwc-0.5.3.tar.gz" ]; then
  NEEDS="$NEEDS meson:meson pkg-config:pkg-config =:libwlroots-dev =:libxml2-dev =:libcairo2-dev
    =:libpango1.0-dev =:libglib2.0-dev /usr/share/pkgconfig/wayland-protocols.pc:wayland-protocols
    =:libwayland-dev =:libxkbcommon-dev =:libinput-dev =:libxcb1-dev =:libpixman-1-dev =:libdrm-dev"
fi

# libFuzzer comes with clang's runtime package, which a clang installed
# here by the same run lacks as well.
if command -v clang++ >/dev/null 2>&1; then
  probe=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' > "$probe/f.cc"
  clang++ -fsanitize=fuzzer "$probe/f.cc" -o "$probe/f" >/dev/null 2>&1 || NEEDS="$NEEDS !:libclang-rt-dev"
  rm -rf "$probe"
else
  NEEDS="$NEEDS !:libclang-rt-dev"
fi

# The builds for arm64, armhf, i386 and s390x (tests/cross), made with Debian's
# cross compilers and run under qemu-user, on amd64.
if [ "$(dpkg --print-architecture)" = amd64 ]; then
  NEEDS="$NEEDS aarch64-linux-gnu-g++:g++-aarch64-linux-gnu arm-linux-gnueabihf-g++:g++-arm-linux-gnueabihf
    i686-linux-gnu-g++:g++-i686-linux-gnu s390x-linux-gnu-g++:g++-s390x-linux-gnu
    qemu-aarch64:qemu-user qemu-arm:qemu-user qemu-s390x:qemu-user
    /usr/src/googletest/CMakeLists.txt:googletest /sbin/mkfs.xfs:xfsprogs"
fi

# --list: this machine's TEST:PACKAGE pairs, one a line; nothing installed.
if [ "${1-}" = --list ]; then
  printf '%s\n' $NEEDS
  exit 0
fi
exec "$(dirname "$0")/install-build-deps.sh" dos $NEEDS

#!/bin/sh
# Installs the Debian packages the tests need, only those missing, and only
# when running as root; otherwise says what is missing and fails
# (tools/install-build-deps.sh does the work).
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
strace:strace
unzip:unzip
gzip:gzip
clang-format:clang-format
clang-tidy:clang-tidy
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
useradd:passwd
/usr/libexec/dconf-service:dconf-service
/usr/share/glib-2.0/schemas/org.gnome.desktop.peripherals.gschema.xml:gsettings-desktop-schemas
/usr/lib/x86_64-linux-gnu/libgio-2.0.so.0:libglib2.0-0
/usr/lib/python3/dist-packages/gi/__init__.py:python3-gi
/usr/lib/x86_64-linux-gnu/girepository-1.0/Gio-2.0.typelib:gir1.2-glib-2.0
xfsettingsd:xfce4-settings
xfconf-query:xfconf
mate-settings-daemon:mate-settings-daemon
phoc:phoc
/usr/lib/x86_64-linux-gnu/libxkbcommon.so.0:libxkbcommon0
meson:meson
pkg-config:pkg-config
/usr/lib/x86_64-linux-gnu/pkgconfig/wlroots.pc:libwlroots-dev
/usr/lib/x86_64-linux-gnu/pkgconfig/libxml-2.0.pc:libxml2-dev
/usr/lib/x86_64-linux-gnu/pkgconfig/cairo.pc:libcairo2-dev
/usr/lib/x86_64-linux-gnu/pkgconfig/pango.pc:libpango1.0-dev
/usr/lib/x86_64-linux-gnu/pkgconfig/glib-2.0.pc:libglib2.0-dev
/usr/share/pkgconfig/wayland-protocols.pc:wayland-protocols
/usr/lib/x86_64-linux-gnu/pkgconfig/wayland-server.pc:libwayland-dev
/usr/lib/x86_64-linux-gnu/pkgconfig/xkbcommon.pc:libxkbcommon-dev
/usr/lib/x86_64-linux-gnu/pkgconfig/libinput.pc:libinput-dev
/usr/lib/x86_64-linux-gnu/pkgconfig/xcb.pc:libxcb1-dev
/usr/lib/x86_64-linux-gnu/pkgconfig/pixman-1.pc:libpixman-1-dev
/usr/lib/x86_64-linux-gnu/pkgconfig/libdrm.pc:libdrm-dev
"

# libFuzzer comes with clang's runtime package.
if command -v clang++ >/dev/null 2>&1; then
  probe=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' > "$probe/f.cc"
  clang++ -fsanitize=fuzzer "$probe/f.cc" -o "$probe/f" >/dev/null 2>&1 || NEEDS="$NEEDS !:libclang-rt-dev"
  rm -rf "$probe"
fi

exec "$(dirname "$0")/install-build-deps.sh" $NEEDS

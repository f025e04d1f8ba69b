#!/bin/sh
# What `make test` installs on a fresh Debian 12 minbase: how many packages
# and how much they take once installed (the README's figure), for a
# newcomer and with the labwc source there (THIRDPARTY_DIR, as CI has it).
# Makes such a root with debootstrap, installs make in it (the README's
# first line), then runs tools/install-test-deps.sh there as root with
# apt-get simulating the install, and adds up the Installed-Size of the
# packages it would install. Run again whenever the lists change.
#
# Usage, as root:  tools/test-deps-size.sh [MIRROR]
# Needs debootstrap (apt-get install debootstrap); takes a few minutes.
set -eu
[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "needs debootstrap: apt-get install debootstrap" >&2; exit 2; }
src=$(cd "$(dirname "$0")/.." && pwd)
mirror=${1:-http://deb.debian.org/debian}
root=$(mktemp -d /var/tmp/test-deps-size.XXXXXX)
trap 'rm -rf "$root"' EXIT
debootstrap --variant=minbase bookworm "$root" "$mirror" > "$root.log" 2>&1 || { tail -5 "$root.log" >&2; rm -f "$root.log"; exit 1; }
rm -f "$root.log"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The suites a Debian 12 install has.
printf 'deb %s bookworm main\ndeb %s bookworm-updates main\ndeb %s-security bookworm-security main\n' \
  "$mirror" "$mirror" "$mirror" > "$root/etc/apt/sources.list"
mkdir -p "$root/nimbo/tools" "$root/nimbo/bin" "$root/nimbo/labwc"
cp "$src/tools/install-build-deps.sh" "$src/tools/install-test-deps.sh" "$root/nimbo/tools/"
: > "$root/nimbo/labwc/labwc-0.5.3.tar.gz"    # only looked for, never read
# apt-get as install-build-deps.sh calls it, the install only simulated.
cat > "$root/nimbo/bin/apt-get" <<'EOF'
#!/bin/sh
[ "$1" = install ] && exec /usr/bin/apt-get -s "$@"
exec /usr/bin/apt-get "$@"
EOF
chmod 0755 "$root/nimbo/bin/apt-get"
inroot() { chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
  PATH=/nimbo/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
inroot sh -c 'apt-get update -qq && apt-get install -y -qq --no-install-recommends make' > /dev/null

figure() {  # what apt-get -s would install, read from its Inst lines
  inroot /usr/bin/env "$@" sh /nimbo/tools/install-test-deps.sh > "$root/sim" 2>&1 || { tail -5 "$root/sim" >&2; exit 1; }
  new=$(grep -E '^Inst [^ ]+ \(' "$root/sim" | awk '{print $2 "=" substr($3, 2)}')
  upgraded=$(grep -c -E '^Inst [^ ]+ \[' "$root/sim" || true)
  kib=$(inroot apt-cache show --no-all-versions $new | awk '/^Installed-Size:/ {s += $2} END {print s}')
  echo "$(echo "$new" | wc -w) new packages ($upgraded upgraded), $((kib / 1024)) MiB installed"
}
echo "a newcomer (no THIRDPARTY_DIR): $(figure THIRDPARTY_DIR=)"
echo "with the labwc source (THIRDPARTY_DIR, as .ci/run sets it): $(figure THIRDPARTY_DIR=/nimbo/labwc)"

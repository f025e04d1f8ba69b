#!/bin/sh
# make install: the build tree installed below PREFIX (and DESTDIR, from
# the environment), and a list of what was put there for make uninstall,
# BUILD/installed.txt: "f PATH" for each file, then "d PATH" for each
# directory the install had to make, deepest first. CPack's own installs
# rewrite CMake's install_manifest.txt; this list only make install writes.
#   tools/install.sh BUILD PREFIX
set -eu
build=$1 prefix=$2
dest=${DESTDIR:-}
list=$build/installed.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Where everything goes, learnt from an install into a scratch directory:
# the directories not there yet are the ones this install makes.
DESTDIR=$work/stage cmake --install "$build" --prefix "$prefix" >/dev/null
(cd "$work/stage" && find . -mindepth 1 -type d) | sed 's/^\.//' | sort -r |
  while IFS= read -r dir; do
    [ -e "$dest$dir" ] || echo "d $dest$dir"
  done > "$work/dirs"
DESTDIR=$dest cmake --install "$build" --prefix "$prefix" --strip
# CMake's manifest: one path a line, without DESTDIR and the last line unended.
awk -v dest="$dest" '{ print "f " dest $0 }' "$build/install_manifest.txt" | cat - "$work/dirs" > "$list.new"
mv "$list.new" "$list"

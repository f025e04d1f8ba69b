#!/bin/sh
# make uninstall: removes what the last make install from BUILD put there,
# as its list BUILD/installed.txt gives it (tools/install.sh): its files,
# then the directories it made, where nothing else has come into them.
#   tools/uninstall.sh BUILD
set -u
list=$1/installed.txt
if [ ! -f "$list" ]; then
  echo "$0: nothing to uninstall: no $list (make install writes it)" >&2
  exit 1
fi
files=0 dirs=0 status=0
while IFS= read -r entry; do
  path=${entry#? }
  case $entry in
    "f "*)
      if [ -e "$path" ] || [ -L "$path" ]; then
        if rm -f -- "$path"; then files=$((files + 1)); else status=1; fi
      fi ;;
    "d "*) rmdir -- "$path" 2>/dev/null && dirs=$((dirs + 1)) ;;
  esac
done < "$list"
[ "$status" = 0 ] && rm -f "$list"
echo "make uninstall: removed $files files and $dirs directories"
exit "$status"

#!/bin/sh
# The tests of `make test`: every test of the main tree, then the unit tests
# again in the sanitizer tree; both run whatever the first gives, and one
# line at the end speaks for the whole run.
#   tools/run-tests.sh MAIN_TREE SANITIZER_TREE JOBS
set -u
main=$1 asan=$2 jobs=$3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

suite() {  # name tree ctest-arguments...
  name=$1 tree=$2
  shift 2
  { (cd "$tree" && ctest --output-on-failure -j "$jobs" "$@"); echo $? > "$out/$name.rc"; } |
    tee "$out/$name.log"
}

suite main "$main"
suite sanitizers "$asan" -L unit

# ctest ends with "N% tests passed, F tests failed out of T".
count() {  # name -> "failed total", or "? ?" when ctest said nothing
  sed -n 's/.* \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$out/$1.log" | tail -1 |
    grep . || echo "? ?"
}
set -- $(count main) $(count sanitizers)
status=0
[ "$(cat "$out/main.rc")" = 0 ] && [ "$(cat "$out/sanitizers.rc")" = 0 ] || status=1
if [ "$1" = "?" ] || [ "$3" = "?" ]; then
  echo "make test: FAILED (a test run did not finish)"
  exit 1
fi
failed=$(($1 + $3))
total=$(($2 + $4))
if [ "$status" = 0 ]; then
  echo "make test: all $total tests passed ($2 in the main tree, $4 unit tests under the sanitizers)"
else
  echo "make test: FAILED, $failed of $total tests failed ($1 of $2 in the main tree, $3 of $4 unit tests under the sanitizers)"
fi
exit "$status"

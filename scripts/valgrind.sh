#!/bin/sh
# Runs every GoogleTest binary in DIR under valgrind memcheck; any error
# fails the run.  usage: valgrind.sh DIR
set -eu
dir=$1
status=0
for t in "$dir"/*_test; do
  [ -x "$t" ] || continue
  echo "memcheck: $(basename "$t")"
  valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
    "$t" --gtest_brief=1 >"$t.memcheck.log" 2>&1 || { status=1; cat "$t.memcheck.log"; }
  tail -n 1 "$t.memcheck.log"
done
exit $status

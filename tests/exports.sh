#!/bin/sh
# The shared library defines exactly the functions the public header
# declares, and the linker map lists the same names: nothing internal
# (sorvin:: helpers such as ibeta_cf, C++ runtime) leaks into the dynamic
# symbol table.
# usage: exports.sh LIBRARY HEADER MAP
set -eu
lib=$1 header=$2 map=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

nm -D --defined-only "$lib" | awk '$2 ~ /^[A-Za-z]$/ {print $3}' | sed 's/@.*//' | sort -u >"$tmp/exported"
sed -n 's/^SORVIN_API [a-z]* *\**\([a-z_0-9]*\)(.*/\1/p' "$header" | sort -u >"$tmp/declared"
sed -n '/global:/,/local:/p' "$map" | tr ';' '\n' | sed 's/global://; s/local:.*//; s/[[:space:]]//g' \
  | grep -v '^$' | sort -u >"$tmp/mapped"

status=0
if ! diff -u "$tmp/declared" "$tmp/exported"; then
  echo "exports differ from the header's declarations" >&2
  status=1
fi
if ! diff -u "$tmp/declared" "$tmp/mapped"; then
  echo "the linker map differs from the header's declarations" >&2
  status=1
fi
[ "$(wc -l <"$tmp/declared")" -eq 24 ] || { echo "header does not declare the 24 functions" >&2; status=1; }
# C++ names are mangled in the table: look for them demangled.
if nm -D -C --defined-only "$lib" | grep -q 'sorvin::'; then
  echo "internal sorvin:: functions are exported:" >&2
  nm -D -C --defined-only "$lib" | grep 'sorvin::' >&2
  status=1
fi
[ $status -eq 0 ] && echo "exports: $(tr '\n' ' ' <"$tmp/exported")"
exit $status

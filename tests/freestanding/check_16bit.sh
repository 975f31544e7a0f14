#!/usr/bin/env bash
# Compiles each source given for the 16-bit DOS target as the DOS build
# does: freestanding, no exceptions, no RTTI, optimised for size, not
# position-independent. Skips (status 77) where the compiler cannot build
# 16-bit code at all, except under LWCLK_CI, where that is a missing
# package and fails.
set -u
compiler=$1
include=$2
shift 2
flags=(-std=c++20 -m16 -ffreestanding -fno-exceptions -fno-rtti -Os -fno-pic -Wall -Wextra -Wpedantic -Werror)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf '#include <cstdint>\nstd::int16_t probe;\n' >"$scratch/probe.cpp"
if ! "$compiler" "${flags[@]}" -c "$scratch/probe.cpp" -o "$scratch/probe.o" 2>"$scratch/probe.err"; then
  echo "$compiler cannot build freestanding 16-bit code (g++-multilib missing?):"
  cat "$scratch/probe.err"
  [ "${LWCLK_CI:-}" = 1 ] && exit 1
  exit 77
fi
status=0
for source in "$@"; do
  if ! "$compiler" "${flags[@]}" -I"$include" -c "$source" -o "$scratch/out.o"; then
    echo "FAILED: $source"
    status=1
    continue
  fi
  # Nothing may be left for a library to supply (64-bit division helpers,
  # memcpy, static constructors).
  undefined=$(nm -u "$scratch/out.o")
  if [ -n "$undefined" ]; then
    echo "$source needs from a library: $undefined"
    status=1
  fi
  if nm "$scratch/out.o" | grep -q '_GLOBAL__sub_I'; then
    echo "$source has a static constructor"
    status=1
  fi
done
exit $status

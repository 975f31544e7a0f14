#!/usr/bin/env bash
# Builds both executables as Release with link-time optimisation, where an
# optimiser sees the most, and checks that a block saved with "-d" is what
# the next start loads: an optimiser must not have folded the built-in block
# into the settings.
#   saved_block_loaded.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source=$1
build=$2
cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON \
  -DLWCLK_TESTS=OFF -DLWCLK_BENCH=OFF >"$build.log" 2>&1 || { cat "$build.log"; exit 1; }
cmake --build "$build" -j 2 --target lwclk lwclk-sim >>"$build.log" 2>&1 ||
  { tail -40 "$build.log"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for program in lwclk.exe lwclk-sim; do
  cp "$build/$program" "$scratch/lwclk.exe"
  (cd "$scratch" && ./lwclk.exe -d -r3 -x20,170 -p3bc ? >/dev/null)
  report=$(cd "$scratch" && ./lwclk.exe -v1 ? | sed -n 2,4p)
  expected="Settings: Port=03bch Bit=5 Invert=on Retries=3
          SetClock=on Verbose=on WinCrit=on
          Bit1TicksH=20 SyncTicksL=170 TimeoutTicks=13000 TickLen=10000us"
  if [ "$report" != "$expected" ]; then
    echo "$program (Release, LTO) did not load its saved block:"
    echo "$report"
    status=1
  else
    echo "$program (Release, LTO) loads its saved block"
  fi
done
exit $status

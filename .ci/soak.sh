#!/bin/sh
# Noise soak of the simulated PC: builds the Release programs and runs the
# soak for every seed in .ci/soak-record, 10 000 simulated minutes each,
# once as the program runs by default and once with LWCLK_CONFIRM=1.
# Fails on a crash, on a run that overran its wall-clock budget, and when a
# seed's false decodes that reached the clocks rise above its recorded figure
# for that run (the soak is seeded, so the figures are exact). Kept line
# files of the false decodes land under $BUILD_DIR/soak-kept/seed-N and
# seed-N-confirmed.
#
#   SOAK_SEED     run this seed alone (gated when it is in the record)
#   SOAK_MINUTES  simulated minutes (default 10000; other lengths are not gated)
#   SOAK_JOBS     parallel runs (default: the number of cores)
#   BUILD_DIR     build directory (default build-soak)
set -eu
cd "$(dirname "$0")/.."
record=$(pwd)/.ci/soak-record
dir=${BUILD_DIR:-build-soak}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DLWCLK_TESTS=OFF >/dev/null
cmake --build "$dir" --target noise_soak -j "$(nproc)"
jobs=${SOAK_JOBS:-$(nproc)}
minutes=${SOAK_MINUTES:-10000}
seeds=${SOAK_SEED:-$(awk '!/^#/ && NF == 3 { print $1 }' "$record")}
cd "$dir"
status=0
for seed in $seeds; do
  # Column 2 gates the default run, column 3 the confirmed one.
  for column in 2 3; do
    allowed=$(awk -v s="$seed" -v c="$column" '!/^#/ && $1 == s { print $c }' "$record")
    gate=""
    if [ -n "$allowed" ] && [ "$minutes" = 10000 ]; then
      gate="--max-at-clocks $allowed"
    fi
    confirm="" keep="soak-kept/seed-$seed"
    if [ "$column" = 3 ]; then
      confirm="--confirm" keep="$keep-confirmed"
    fi
    # The outer limit only stops a soak that hangs as a whole; one takes
    # seconds here.
    # shellcheck disable=SC2086
    timeout 900 bench/noise_soak --minutes "$minutes" --seed "$seed" --jobs "$jobs" \
      --budget 10 --keep "$keep" $confirm $gate || status=1
  done
done
exit $status

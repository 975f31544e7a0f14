#!/bin/sh
# Noise soak of the simulated PC with a CI-sized budget: builds the Release
# programs and runs the soak. Fails on a crash or on a run that overran its
# wall-clock budget; false decodes are reported in the output (with the
# kept line files under $BUILD_DIR/soak-kept), not failed.
#
#   SOAK_MINUTES  simulated minutes (default 10000)
#   SOAK_SEED     seed (default 1; the output names it for a replay)
#   SOAK_JOBS     parallel runs (default: the number of cores)
#   BUILD_DIR     build directory (default build-soak)
set -eu
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build-soak}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DLWCLK_TESTS=OFF >/dev/null
cmake --build "$dir" --target noise_soak -j "$(nproc)"
jobs=${SOAK_JOBS:-$(nproc)}
# The whole soak takes seconds here; the outer limit only stops a soak that
# hangs as a whole.
cd "$dir"
exec timeout 900 bench/noise_soak --minutes "${SOAK_MINUTES:-10000}" --seed "${SOAK_SEED:-1}" \
  --jobs "$jobs" --budget 10 --keep soak-kept

#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded short time.
# Usage: .ci/fuzz.sh [seconds per target, default 30]
# Needs: cmake clang libclang-rt-14-dev (libFuzzer and the sanitizer runtimes).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export LWCLK_FUZZ_BUILD="$root/build-fuzz"
exec "$root/fuzz/run_all.sh" "${1:-30}"

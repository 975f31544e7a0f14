#!/usr/bin/env bash
# Builds the fuzz targets (if needed) and runs each for a bounded time.
# Usage: fuzz/run_all.sh [seconds per target, default 60]
# Environment: LWCLK_FUZZ_BUILD (build directory, default build-fuzz),
#              LWCLK_FUZZ_JOBS (parallel fuzzing jobs per target, default 1).
# Fails on the first target that crashes or reports; the input that did it
# is left as crash-* / leak-* / timeout-* in the build directory's fuzz/.
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${LWCLK_FUZZ_BUILD:-$root/build-fuzz}"
jobs="${LWCLK_FUZZ_JOBS:-1}"
targets=(defaults_parser_fuzz command_line_fuzz line_file_fuzz image_rewrite_fuzz chain_fuzz)

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DLWCLK_FUZZ=ON \
    -DLWCLK_TESTS=OFF -DLWCLK_BENCH=OFF
fi
cmake --build "$build" --target lwclk_fuzz_all -j "$(nproc)"

cd "$build/fuzz"
for target in "${targets[@]}"; do
  # New inputs go into a working corpus in the build tree; the seeds in the
  # repository are only read.
  mkdir -p "corpus/$target"
  echo "== $target: ${seconds}s"
  extra=()
  if [ "$jobs" -gt 1 ]; then
    extra=(-jobs="$jobs" -workers="$jobs")
  fi
  if ! "./$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 "${extra[@]}" "corpus/$target" "$root/fuzz/corpus/$target" \
      > "$target.log" 2>&1; then
    tail -n 60 "$target.log"
    echo "FAILED: $target (log: $build/fuzz/$target.log)"
    exit 1
  fi
  grep -E "^stat::(number_of_executed_units|peak_rss_mb|new_units_added)" "$target.log" || true
done
echo "all fuzz targets ran ${seconds}s each without a finding"

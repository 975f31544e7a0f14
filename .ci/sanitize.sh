#!/usr/bin/env bash
# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
# Needs: cmake g++ libgtest-dev libbenchmark-dev.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-asan"
# Without the benchmarks, which no test runs, and without the QEMU and
# DOSBox tests, which run programs built without the sanitizers.
cmake -S "$root" -B "$build" -DLWCLK_SANITIZE=ON -DLWCLK_BENCH=OFF -DLWCLK_REAL_TIME_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)"
# A report names the faulty line; any report ends the test that made it.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The DOS and QEMU tests run programs that are not built with the sanitizers;
# the chrony and realtime host tests run in real time what the unit tests
# cover here; the build tests build the program again, without them.
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure -LE "^(dos|vm|chrony|realtime|build)$"

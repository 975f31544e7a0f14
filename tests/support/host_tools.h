// Programs of this machine that tests check with (mandoc, rsvg-convert,
// chromium, ...), found on PATH. A test whose tool is missing skips, saying
// which, except under CI (LWCLK_CI=1), where it fails: CI never passes by
// skipping. (The macros are for GoogleTest tests; the benchmarks find
// their tools here too.)
#pragma once

#include <string>

// The tool's path on PATH, or "" when it is not installed.
std::string FindTool(const std::string &name);

// True under CI (LWCLK_CI=1), where a missing tool fails instead of skipping.
bool InCi();

// Skips the test with `why`, or fails it under CI.
#define LWCLK_SKIP_OR_FAIL(why)                                                                    \
  do {                                                                                             \
    if (InCi()) {                                                                                  \
      FAIL() << why << " (LWCLK_CI=1: this fails the test)";                                       \
    }                                                                                              \
    GTEST_SKIP() << why;                                                                           \
  } while (false)

// Declares `var` as the path of `name`; a missing tool skips the test with
// the reason, or fails it under CI.
#define LWCLK_REQUIRE_TOOL(var, name)                                                              \
  const std::string var = FindTool(name);                                                          \
  if (var.empty()) {                                                                               \
    LWCLK_SKIP_OR_FAIL((name) << " is not installed");                                             \
  }

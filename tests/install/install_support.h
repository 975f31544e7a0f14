// Shared by the installation tests: tools looked up on PATH, installs into
// scratch directories, file lists.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "scratch_files.h"
#include "text_split.h"

// The tool's path on PATH, or "" when it is not installed.
std::string FindTool(const std::string &name);

// True under CI (LWCLK_CI=1), where a missing tool fails instead of skipping.
bool InCi();

// Declares `var` as the path of `name`; a missing tool skips the test with
// the reason, or fails it under CI, so that CI never passes by skipping.
#define LWCLK_REQUIRE_TOOL(var, name)                                                              \
  const std::string var = FindTool(name);                                                          \
  if (var.empty()) {                                                                               \
    if (InCi()) {                                                                                  \
      FAIL() << (name) << " is not installed (LWCLK_CI=1: a missing tool fails the test)";         \
    }                                                                                              \
    GTEST_SKIP() << (name) << " is not installed";                                                 \
  }

// A fresh directory that lives as long as the test process (the install
// trees and packages that a test builds are made in these).
std::string TestScratchDir();

// The program's files installed as `cmake --install` does, with DESTDIR set
// to a scratch directory.
struct InstallTree {
  std::string destdir; // the staging directory
  std::string prefix;  // the install prefix inside it, such as /usr/local
  std::string At(const std::string &path) const { return destdir + path; }
};
InstallTree InstallWithPrefix(const std::string &prefix);

// The Debian package built by cpack from the build tree, in a scratch directory.
std::string BuildDebianPackage();

// Regular files and links under `dir`, as paths relative to it, sorted.
std::vector<std::string> FilesUnder(const std::string &dir);

// Runs a tool with the test's PATH and HOME and the given variables.
ProgramRun RunTool(const std::string &program, const std::vector<std::string> &args,
                   const std::vector<std::pair<std::string, std::string>> &env = {},
                   const std::string &cwd = "");

// What a failed run said, for a test's failure message.
std::string Describe(const ProgramRun &run);

// Shared by the installation tests: installs into scratch directories,
// file lists (the tools they check with: host_tools.h).
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_tools.h"
#include "run_program.h"
#include "scratch_files.h"
#include "text_split.h"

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

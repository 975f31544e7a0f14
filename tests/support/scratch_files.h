// Files for the tests and the benchmarks: scratch directories, and whole
// files read and written byte for byte.
#pragma once

#include <string>

// A fresh empty directory under the system's temporary directory, named
// `what` and a unique suffix. Throws when none can be made.
std::string MakeTempDir(const char *what = "lwclk-test");

// Removes `dir` and everything in it; a failure is ignored.
void RemoveTempDir(const std::string &dir);

// A scratch directory that goes away with its scope, also when a test fails.
struct ScratchDir {
  std::string path = MakeTempDir();
  ScratchDir() = default;
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  ~ScratchDir() { RemoveTempDir(path); }
};

// The whole file, or "" when it cannot be read.
std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &bytes);

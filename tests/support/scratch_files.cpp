/*
 * Makes, fills, reads and removes scratch files; just the making of a directory reports failure,
 * by throwing.
 */
#include "scratch_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

std::string MakeTempDir(const char *what) {
  // mkdtemp replaces the six X in place, so this string becomes the path returned.
  std::string pattern = (std::filesystem::temp_directory_path() / what).string() + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed for " + pattern);
  }
  return pattern;
}

void RemoveTempDir(const std::string &dir) {
  std::error_code ignored;
  // The error code overload reports a failed removal without throwing, which suits the destructor
  // of ScratchDir.
  std::filesystem::remove_all(dir, ignored);
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

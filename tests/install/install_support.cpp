/*
 * Runs cmake, cpack and other tools for the installation tests and turns their results into trees,
 * package paths and file lists. Each install or package gets a scratch directory of its own,
 * entered in one process-wide list that is cleared from disk at normal exit. A failed install or
 * packaging run throws std::runtime_error with the tool's output.
 */
#include "install_support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The files the tests install get the modes a package would have whatever
// umask the test runner has.
const bool kUmaskSet = (umask(022), true);

std::vector<std::string> &ScratchDirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

void RemoveScratchDirs() {
  for (const std::string &dir : ScratchDirs()) {
    RemoveTempDir(dir);
  }
}

} // namespace

std::string TestScratchDir() {
  if (ScratchDirs().empty()) {
    // The emptiness check above has already constructed the list, so its destructor is registered
    // before this handler and runs after it. Registered the other way round, the handler would
    // walk a destroyed vector.
    std::atexit(RemoveScratchDirs);
  }
  ScratchDirs().push_back(MakeTempDir("lwclk-install"));
  return ScratchDirs().back();
}

ProgramRun RunTool(const std::string &program, const std::vector<std::string> &args,
                   const std::vector<std::pair<std::string, std::string>> &env,
                   const std::string &cwd) {
  (void)kUmaskSet;
  return RunProgram({program, args, env, cwd, 300});
}

std::string Describe(const ProgramRun &run) {
  return DescribeEnd(run) + "\n--- stdout\n" + run.out + "--- stderr\n" + run.err;
}

InstallTree InstallWithPrefix(const std::string &prefix) {
  InstallTree tree{TestScratchDir() + "/stage", prefix};
  // Only the component: the user's own install_manifest.txt stays as it is.
  const ProgramRun run = RunTool(
      LWCLK_CMAKE, {"--install", LWCLK_BUILD_DIR, "--component", "lwclk", "--prefix", prefix},
      {{"DESTDIR", tree.destdir}});
  if (run.status != 0) {
    throw std::runtime_error("cmake --install failed: " + Describe(run));
  }
  return tree;
}

std::string BuildDebianPackage() {
  const std::string dir = TestScratchDir();
  const ProgramRun run =
      RunTool(LWCLK_CPACK, {"-G", "DEB", "--config",
                            std::string(LWCLK_BUILD_DIR) + "/CPackConfig.cmake", "-B", dir});
  if (run.status != 0) {
    throw std::runtime_error("cpack failed: " + Describe(run));
  }
  for (const auto &entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".deb") {
      return entry.path().string();
    }
  }
  // cpack can report success and still leave no .deb at the top of the directory, so its output
  // goes into the exception.
  throw std::runtime_error("cpack made no .deb: " + Describe(run));
}

std::vector<std::string> FilesUnder(const std::string &dir) {
  std::vector<std::string> files;
  for (const auto &entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_directory() || entry.is_symlink()) {
      files.push_back(fs::relative(entry.path(), dir).string());
    }
  }
  // Directory iteration has no specified order; sorting lets callers compare the list with ==.
  std::sort(files.begin(), files.end());
  return files;
}

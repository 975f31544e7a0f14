// The systemd units, checked by systemd-analyze inside the install tree: the
// host's own unit directory is copied in beside them, so that the targets
// they name resolve, while the program and the manual page they refer to are
// the installed ones, not the host's.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "install_support.h"

namespace fs = std::filesystem;

namespace {

std::string HostUnitDirectory() {
  for (const char *dir : {"/usr/lib/systemd/system", "/lib/systemd/system"}) {
    if (fs::is_directory(dir)) {
      return dir;
    }
  }
  return "";
}

// An install tree in which systemd-analyze --root finds the system's units too.
InstallTree TreeWithSystemUnits(const std::string &prefix, const std::string &hostUnits) {
  const InstallTree tree = InstallWithPrefix(prefix);
  const fs::path target = tree.At("/usr/lib/systemd/system");
  fs::create_directories(target);
  for (const auto &entry : fs::directory_iterator(hostUnits)) {
    const fs::path to = target / entry.path().filename();
    if (!fs::exists(fs::symlink_status(to))) {
      fs::copy(entry.path(), to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
  }
  return tree;
}

TEST(SystemdUnits, VerifyCleanlyWhereTheyAreInstalled) {
  LWCLK_REQUIRE_TOOL(analyze, "systemd-analyze");
  LWCLK_REQUIRE_TOOL(man, "man"); // for the check of Documentation=man:lwclk.exe(1)
  const std::string hostUnits = HostUnitDirectory();
  ASSERT_NE(hostUnits, "") << "systemd-analyze is installed but the system has no unit directory";
  for (const std::string prefix : {"/usr/local", "/usr"}) {
    const InstallTree tree = TreeWithSystemUnits(prefix, hostUnits);
    const std::string units = tree.At(prefix + "/lib/systemd/system/");
    const ProgramRun run = RunTool(analyze,
                                   {"verify", "--man=yes", "--root=" + tree.destdir,
                                    units + "lwclk.service", units + "lwclk.timer"},
                                   {{"MANPATH", tree.At(prefix + "/share/man")}});
    EXPECT_EQ(run.status, 0) << prefix << ": " << Describe(run);
    EXPECT_EQ(run.out + run.err, "") << prefix;
  }
}

// Not a root shell: the service keeps only the capabilities, devices and
// system calls it needs, and the offline review rates it at most 2.0 of 10
// (3.4 with its capability bound alone, 5.3 without).
TEST(SystemdUnits, ServiceKeepsItsExposureLow) {
  LWCLK_REQUIRE_TOOL(analyze, "systemd-analyze");
  const std::string hostUnits = HostUnitDirectory();
  ASSERT_NE(hostUnits, "") << "systemd-analyze is installed but the system has no unit directory";
  const InstallTree tree = TreeWithSystemUnits("/usr/local", hostUnits);
  const ProgramRun run =
      RunTool(analyze, {"security", "--offline=yes", "--threshold=20", "--root=" + tree.destdir,
                        tree.At("/usr/local/lib/systemd/system/lwclk.service")});
  EXPECT_EQ(run.status, 0) << Describe(run);
}

} // namespace

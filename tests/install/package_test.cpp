// The Debian package from cpack: lintian, its files against the install
// tree, its computed dependencies, and installed into a scratch root.
#include <algorithm>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "console_texts.h"
#include "install_support.h"

namespace {

#define LWCLK_REQUIRE_PACKAGE_TOOLS()                                                              \
  LWCLK_REQUIRE_TOOL(dpkgDeb, "dpkg-deb");                                                         \
  LWCLK_REQUIRE_TOOL(shlibdeps, "dpkg-shlibdeps") /* computes Depends */

// The paths of the files in the package, without the leading "./".
std::vector<std::string> PackageFiles(const std::string &dpkgDeb, const std::string &deb) {
  const ProgramRun listing = RunTool(dpkgDeb, {"--contents", deb});
  EXPECT_EQ(listing.status, 0) << Describe(listing);
  std::vector<std::string> files;
  std::size_t start = 0;
  for (std::size_t end; (end = listing.out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = listing.out.substr(start, end - start);
    const std::size_t path = line.find(" ./");
    if (!line.empty() && line[0] != 'd' && path != std::string::npos) {
      files.push_back(line.substr(path + 3, line.find(" -> ") - path - 3));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string Field(const std::string &dpkgDeb, const std::string &deb, const std::string &name) {
  const ProgramRun run = RunTool(dpkgDeb, {"--field", deb, name});
  EXPECT_EQ(run.status, 0) << Describe(run);
  return run.out.substr(0, run.out.find('\n'));
}

TEST(DebianPackage, LintianFindsNoErrorAndNoWarning) {
  LWCLK_REQUIRE_PACKAGE_TOOLS();
  LWCLK_REQUIRE_TOOL(lintian, "lintian");
  const std::string deb = BuildDebianPackage();
  const ProgramRun run = RunTool(lintian, {"--fail-on", "error,warning", deb});
  EXPECT_EQ(run.status, 0) << Describe(run);
  EXPECT_EQ(run.out.find("E: "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("W: "), std::string::npos) << run.out;
}

TEST(DebianPackage, HoldsTheFilesOfTheInstallTreeAndTheComputedDependencies) {
  LWCLK_REQUIRE_PACKAGE_TOOLS();
  LWCLK_REQUIRE_TOOL(dpkg, "dpkg");
  const std::string deb = BuildDebianPackage();
  const InstallTree tree = InstallWithPrefix("/usr");
  EXPECT_EQ(PackageFiles(dpkgDeb, deb), FilesUnder(tree.destdir));

  const std::string root = TestScratchDir();
  ASSERT_EQ(RunTool(dpkgDeb, {"--extract", deb, root}).status, 0);
  for (const std::string file :
       {"/usr/lib/systemd/system/lwclk.service", "/usr/lib/systemd/system/lwclk.timer",
        "/usr/share/man/man1/lwclk.exe.1.gz", "/usr/share/doc/lwclk/copyright",
        "/usr/share/doc/lwclk/changelog.gz"}) {
    EXPECT_EQ(ReadFile(root + file), ReadFile(tree.At(file))) << file;
  }

  // The refclock line that the user may change is a conffile.
  const ProgramRun conffiles = RunTool(dpkgDeb, {"--info", deb, "conffiles"});
  EXPECT_EQ(conffiles.out, "/etc/chrony/conf.d/lwclkd.conf\n") << Describe(conffiles);

  EXPECT_EQ(Field(dpkgDeb, deb, "Package"), "lwclk");
  EXPECT_EQ(Field(dpkgDeb, deb, "Version"), LWCLK_PACKAGE_VERSION);
  const std::string arch = RunTool(dpkg, {"--print-architecture"}).out;
  EXPECT_EQ(Field(dpkgDeb, deb, "Architecture") + "\n", arch);
  // As dpkg-shlibdeps computed them from the binary's libraries.
  const std::string depends = Field(dpkgDeb, deb, "Depends");
  EXPECT_NE(depends.find("libc6 (>= "), std::string::npos) << depends;
  EXPECT_NE(depends.find("libstdc++6 (>= "), std::string::npos) << depends;
}

TEST(DebianPackage, ExtractedIntoAScratchRootItsProgramShowsItsUsage) {
  LWCLK_REQUIRE_PACKAGE_TOOLS();
  const std::string deb = BuildDebianPackage();
  const std::string root = TestScratchDir();
  ASSERT_EQ(RunTool(dpkgDeb, {"--extract", deb, root}).status, 0);
  const ProgramRun help = RunTool(root + "/usr/bin/lwclk.exe", {"?"});
  EXPECT_EQ(help.status, 0) << Describe(help);
  EXPECT_EQ(help.out, console_texts::Banner() + console_texts::kUsage);
}

// dpkg itself, rooted in a scratch directory: install, run, a saved default
// that dpkg --verify notices, and a removal that leaves nothing behind.
TEST(DebianPackage, InstallsRunsAndRemovesWithDpkgInAScratchRoot) {
  LWCLK_REQUIRE_PACKAGE_TOOLS();
  LWCLK_REQUIRE_TOOL(dpkg, "dpkg");
  if (geteuid() != 0) {
    GTEST_SKIP() << "dpkg --root needs root to give the files their owner; not root here";
  }
  const std::string deb = BuildDebianPackage();
  const std::string root = TestScratchDir();
  for (const char *dir :
       {"/var/lib/dpkg/info", "/var/lib/dpkg/updates", "/var/lib/dpkg/triggers"}) {
    std::filesystem::create_directories(root + dir);
  }
  WriteFile(root + "/var/lib/dpkg/status", "");
  WriteFile(root + "/var/lib/dpkg/available", "");
  // The scratch root has no shell to run the maintainer scripts in: they run
  // outside it, told the root by DPKG_ROOT, as they must be able to.
  std::filesystem::create_directories(root + "/etc");
  const std::vector<std::string> rooted = {"--root=" + root, "--log=/dev/null",
                                           "--force-script-chrootless"};
  auto dpkgIn = [&](std::vector<std::string> args) {
    args.insert(args.begin(), rooted.begin(), rooted.end());
    return RunTool(dpkg, args);
  };

  // The scratch root has no libc6 package of its own; the host's libraries run it.
  const ProgramRun installed = dpkgIn({"--force-depends", "--install", deb});
  ASSERT_EQ(installed.status, 0) << Describe(installed);
  const std::string bin = root + "/usr/bin";
  const ProgramRun help = RunTool(bin + "/lwclk.exe", {"?"});
  EXPECT_EQ(help.status, 0) << Describe(help);
  EXPECT_EQ(help.out, console_texts::Banner() + console_texts::kUsage);
  // The postinst made lwclkd's user there, where systemd-sysusers exists.
  if (!FindTool("systemd-sysusers").empty()) {
    EXPECT_NE(("\n" + ReadFile(root + "/etc/passwd")).find("\nlwclkd:"), std::string::npos)
        << ReadFile(root + "/etc/passwd");
  }

  EXPECT_EQ(dpkgIn({"--verify", "lwclk"}).out, "");
  ASSERT_EQ(RunTool(bin + "/lwclk.exe", {"-d", "-p379", "?"}, {}, bin).status, 0);
  const ProgramRun verified = dpkgIn({"--verify", "lwclk"});
  EXPECT_NE(verified.out.find("5"), std::string::npos) << verified.out;
  EXPECT_NE(verified.out.find(" /usr/bin/lwclk.exe"), std::string::npos) << verified.out;

  // chrony's refclock line is a conffile: a removal keeps it (with the
  // user's changes), a purge takes it too.
  const std::string conf = root + "/etc/chrony/conf.d/lwclkd.conf";
  EXPECT_NE(ReadFile(conf).find("\nrefclock SOCK /run/chrony.dcf.sock "), std::string::npos)
      << ReadFile(conf);
  const ProgramRun removed = dpkgIn({"--remove", "lwclk"});
  EXPECT_EQ(removed.status, 0) << Describe(removed);
  EXPECT_FALSE(std::filesystem::exists(root + "/usr")) << "files left behind after removal";
  EXPECT_TRUE(std::filesystem::exists(conf)) << "a conffile removed with the package";
  const ProgramRun purged = dpkgIn({"--purge", "lwclk"});
  EXPECT_EQ(purged.status, 0) << Describe(purged);
  EXPECT_FALSE(std::filesystem::exists(conf)) << "a conffile left after the purge";
}

} // namespace

// `cmake --install`: what lands where, and that the installed program is the
// built one, defaults block and all.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "console_texts.h"
#include "install_support.h"

namespace {

// The mask drops the file type but keeps setuid, setgid and sticky bits, so a regular file with
// st_mode 0100755 gives 0755, and an unexpected setuid bit would show. A path that cannot be read
// gives -1, which equals no mode.
int Mode(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The newline in the search text ties the key to the start of a line, and the 11 below is the
// length of "\nExecStart=". Without a final newline the count is huge and substr stops at the end
// of the text.
std::string ExecStartOf(const std::string &unitText) {
  const std::size_t at = unitText.find("\nExecStart=");
  if (at == std::string::npos) {
    return "<no ExecStart>";
  }
  const std::size_t begin = at + 11;
  return unitText.substr(begin, unitText.find('\n', begin) - begin);
}

TEST(InstallTree, HoldsTheProgramTheManualPageTheUnitsAndTheDocuments) {
  const InstallTree tree = InstallWithPrefix("/usr/local");
  // Paths are relative to the staging root, so they have no leading slash. The chrony file lands
  // in /etc, outside the /usr/local prefix.
  std::vector<std::string> expected = {
      "etc/chrony/conf.d/lwclkd.conf",
      "usr/local/bin/lwclk.exe",
      "usr/local/bin/lwclkd",
      "usr/local/lib/systemd/system/chrony.service.d/lwclkd.conf",
      "usr/local/lib/systemd/system/lwclk.service",
      "usr/local/lib/systemd/system/lwclk.timer",
      "usr/local/lib/systemd/system/lwclkd.service",
      "usr/local/lib/sysusers.d/lwclkd.conf",
      "usr/local/share/doc/lwclk/README.md",
      "usr/local/share/doc/lwclk/changelog.gz",
      "usr/local/share/doc/lwclk/copyright",
      "usr/local/share/man/man1/lwclk.exe.1.gz",
      "usr/local/share/man/man8/lwclkd.8.gz",
  };
  // docs/ as it is in the source.
  for (const auto &entry : std::filesystem::directory_iterator(LWCLK_SOURCE_DIR "/docs")) {
    expected.push_back("usr/local/share/doc/lwclk/docs/" + entry.path().filename().string());
  }
  std::sort(expected.begin(), expected.end());
  // Comparing whole lists catches a stray extra file as well as a missing one; both sides must be
  // sorted.
  EXPECT_EQ(FilesUnder(tree.destdir), expected);
  EXPECT_EQ(Mode(tree.At("/usr/local/bin/lwclk.exe")), 0755);
  EXPECT_EQ(Mode(tree.At("/usr/local/bin/lwclkd")), 0755);
  for (const std::string &file : expected) {
    if (file.rfind("usr/local/bin/", 0) != 0) {
      EXPECT_EQ(Mode(tree.destdir + "/" + file), 0644) << file;
    }
  }
  // Byte for byte the built file: its defaults block is the built-in one.
  EXPECT_EQ(ReadFile(tree.At("/usr/local/bin/lwclk.exe")), ReadFile(LWCLK_EXE));
}

TEST(InstallTree, UnitsNameTheProgramUnderTheInstallPrefix) {
  for (const std::string prefix : {"/usr/local", "/usr", "/opt/lwclk"}) {
    const InstallTree tree = InstallWithPrefix(prefix);
    const std::string service = ReadFile(tree.At(prefix + "/lib/systemd/system/lwclk.service"));
    // The unit must name the path on the final system, so the prefix is expected here without the
    // staging directory.
    EXPECT_EQ(ExecStartOf(service), prefix + "/bin/lwclk.exe -s1 -e0") << prefix;
    // configure_file's @NAME@ (modprobe@ppdev.service is a unit's name).
    EXPECT_FALSE(std::regex_search(service, std::regex("@[A-Za-z_]+@")))
        << "an unconfigured placeholder in " << prefix;
    const std::string daemon = ReadFile(tree.At(prefix + "/lib/systemd/system/lwclkd.service"));
    EXPECT_EQ(ExecStartOf(daemon), prefix + "/bin/lwclkd $LWCLKD_OPTIONS") << prefix;
    // Its system-call filter names groups (@system-service), not placeholders.
    EXPECT_FALSE(std::regex_search(daemon, std::regex("@[A-Za-z_]+@")))
        << "an unconfigured placeholder in " << prefix;
  }
}

// This test rewrites the installed program, which is harmless to other tests because the tree is
// its own. The order matters: the usage text is checked with built-in defaults first, then after
// the save.
TEST(InstallTree, InstalledProgramShowsItsUsageAndKeepsDefaultsSavedInItsDirectory) {
  const InstallTree tree = InstallWithPrefix("/usr/local");
  const std::string bin = tree.At("/usr/local/bin");
  const ProgramRun help = RunTool(bin + "/lwclk.exe", {"?"});
  EXPECT_EQ(help.status, 0) << Describe(help);
  EXPECT_EQ(help.out, console_texts::Banner() + console_texts::kUsage);

  // The manual page's way of saving defaults for the installed copy: run it
  // from its own directory.
  const ProgramRun save = RunTool(bin + "/lwclk.exe", {"-d", "-p379", "-b6", "?"}, {}, bin);
  EXPECT_EQ(save.status, 0) << Describe(save);
  EXPECT_EQ(Mode(bin + "/lwclk.exe"), 0755);
  // Started from "/", the program must still show port 0379 and bB 6, so the saved defaults do not
  // depend on the working directory.
  const ProgramRun after = RunTool(bin + "/lwclk.exe", {"?"}, {}, "/");
  EXPECT_EQ(after.out, console_texts::Banner() +
                           console_texts::Edit(console_texts::kUsage,
                                               {{"{0279}", "{0379}"}, {" bB {5}", " bB {6}"}}));

  // From any other directory "-d" finds no lwclk.exe and writes nothing.
  const std::string before = ReadFile(bin + "/lwclk.exe");
  // The staging root holds only directories, no lwclk.exe, although the program is started by its
  // full path. Port 3bc differs from the saved 379, so a write would show up in the byte
  // comparison below.
  const ProgramRun elsewhere = RunTool(bin + "/lwclk.exe", {"-d", "-p3bc", "?"}, {}, tree.destdir);
  EXPECT_EQ(elsewhere.status, 1);
  EXPECT_EQ(elsewhere.out, console_texts::Banner() + "Error: Program file LWCLK.EXE not found.\n");
  EXPECT_EQ(ReadFile(bin + "/lwclk.exe"), before);
}

} // namespace

// lwclkd's part of the installation: its manual page under the linters and
// in step with the program, its unit verified and rated where it is
// installed, the user and groups the unit runs with made by its sysusers.d
// entry on a fresh Debian system, and the chrony drop-in in step with the
// socket the unit sends to.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install_support.h"

namespace fs = std::filesystem;

namespace {

const char kPage[] = "/usr/local/share/man/man8/lwclkd.8.gz";
const char kUnit[] = "/usr/local/lib/systemd/system/lwclkd.service";

// The value of the first `key=` line of a unit file.
std::string Setting(const std::string &unit, const std::string &key) {
  for (const std::string &line : Lines(unit)) {
    if (line.rfind(key + "=", 0) == 0) {
      return line.substr(key.size() + 1);
    }
  }
  return "";
}

TEST(LwclkdManualPage, LintersFindNothing) {
  LWCLK_REQUIRE_TOOL(mandoc, "mandoc");
  LWCLK_REQUIRE_TOOL(man, "man");
  LWCLK_REQUIRE_TOOL(groff, "groff");
  LWCLK_REQUIRE_TOOL(gzip, "gzip");
  const InstallTree tree = InstallWithPrefix("/usr/local");
  const ProgramRun lint = RunTool(mandoc, {"-T", "lint", "-W", "warning", tree.At(kPage)});
  EXPECT_EQ(lint.status, 0) << Describe(lint);
  EXPECT_EQ(lint.out + lint.err, "");

  const ProgramRun shown = RunTool(man, {"--warnings", "-l", tree.At(kPage)},
                                   {{"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}});
  EXPECT_EQ(shown.status, 0) << Describe(shown);
  EXPECT_EQ(shown.err, "");
  const std::string source = TestScratchDir() + "/lwclkd.8";
  WriteFile(source, RunTool(gzip, {"-dc", tree.At(kPage)}).out);
  const ProgramRun checked = RunTool(groff, {"-ww", "-z", "-man", source});
  EXPECT_EQ(checked.status, 0) << Describe(checked);
  EXPECT_EQ(checked.out + checked.err, "");

  std::vector<std::string> sections;
  for (const std::string &line : Lines(shown.out)) {
    if (!line.empty() && line[0] != ' ' && line.rfind("LWCLKD(8)", 0) != 0 &&
        line.rfind("lwclk ", 0) != 0) {
      sections.push_back(line);
    }
  }
  const std::vector<std::string> wanted = {"NAME",        "SYNOPSIS",    "DESCRIPTION",
                                           "OPTIONS",     "ENVIRONMENT", "FILES",
                                           "EXIT STATUS", "EXAMPLES",    "SEE ALSO"};
  EXPECT_EQ(sections, wanted) << shown.out;
}

// The page as man renders it, wide enough that no entry wraps.
std::string Rendered(const std::string &man, const std::string &page) {
  const ProgramRun run = RunTool(man, {"-l", page}, {{"MANWIDTH", "250"}, {"LC_ALL", "C.UTF-8"}});
  EXPECT_EQ(run.status, 0) << Describe(run);
  return run.out;
}

// The tags of one section's entries (at 7 columns), as one line each.
std::vector<std::string> Tags(const std::string &rendered, const std::string &section) {
  std::vector<std::string> tags;
  bool inside = false;
  for (const std::string &line : Lines(rendered)) {
    if (!line.empty() && line[0] != ' ') {
      inside = line == section;
    } else if (inside && line.size() > 7 && line.compare(0, 7, "       ") == 0 && line[7] != ' ') {
      tags.push_back(line.substr(7));
    }
  }
  return tags;
}

bool HasTag(const std::vector<std::string> &tags, const std::string &name) {
  for (const std::string &tag : tags) {
    if (tag == name || tag.rfind(name + " ", 0) == 0 || tag.rfind(name + ",", 0) == 0) {
      return true;
    }
  }
  return false;
}

// Every option of the usage text has its entry under OPTIONS, every
// variable that lwclkd reads (its own and the receiver routes') one under
// ENVIRONMENT.
TEST(LwclkdManualPage, GivesEveryOptionAndVariableOfTheProgram) {
  LWCLK_REQUIRE_TOOL(man, "man");
  const InstallTree tree = InstallWithPrefix("/usr/local");
  const std::string page = Rendered(man, tree.At(kPage));

  const ProgramRun help = RunTool(LWCLKD, {"--help"});
  ASSERT_EQ(help.status, 0) << Describe(help);
  const std::vector<std::string> options = Tags(page, "OPTIONS");
  const std::regex option(R"(^  (--[a-z]+))");
  int seen = 0;
  for (const std::string &line : Lines(help.out)) {
    std::smatch m;
    if (std::regex_search(line, m, option)) {
      EXPECT_TRUE(HasTag(options, m[1].str())) << m[1] << " has no entry under OPTIONS";
      ++seen;
    }
  }
  EXPECT_GE(seen, 8) << help.out;

  std::set<std::string> variables;
  const std::regex read(R"(getenv\(\s*\"([A-Z][A-Z0-9_]*)\")");
  for (const char *dir : {"/src/lwclkd", "/src/platform/linux"}) {
    for (const auto &file : fs::recursive_directory_iterator(std::string(LWCLK_SOURCE_DIR) + dir)) {
      const std::string text = file.is_regular_file() ? ReadFile(file.path().string()) : "";
      for (std::sregex_iterator it(text.begin(), text.end(), read), end; it != end; ++it) {
        variables.insert((*it)[1].str());
      }
    }
  }
  // The receiver's device, whose name the platform builds from the port.
  variables.insert("LWCLK_PORT_");
  // lwclk.exe's alone: lwclkd reads no zone, shows no way (its log does),
  // records nothing.
  for (const char *other : {"TZ", "LWCLK_SHOW_PORT", "LWCLK_RECORD", "LWCLK_CONFIRM"}) {
    variables.erase(other);
  }
  const std::vector<std::string> environment = Tags(page, "ENVIRONMENT");
  for (const std::string &variable : variables) {
    const bool listed =
        variable.back() == '_'
            ? std::any_of(environment.begin(), environment.end(),
                          [&](const std::string &t) { return t.rfind(variable, 0) == 0; })
            : HasTag(environment, variable);
    EXPECT_TRUE(listed) << variable << " has no entry under ENVIRONMENT";
  }
}

// The offline review rates the service 0.6 of 10: everything it could
// still be denied would take a receiver or a daemon's socket away.
TEST(LwclkdUnit, KeepsItsExposureLow) {
  LWCLK_REQUIRE_TOOL(analyze, "systemd-analyze");
  const InstallTree tree = InstallWithPrefix("/usr/local");
  const ProgramRun run = RunTool(analyze, {"security", "--offline=yes", "--threshold=10",
                                           "--root=" + tree.destdir, tree.At(kUnit)});
  EXPECT_EQ(run.status, 0) << Describe(run);
}

// Verified where it is installed, its program and manual page the installed
// ones; the host's own units beside it, so that the ones it names resolve.
TEST(LwclkdUnit, VerifiesCleanlyWhereItIsInstalled) {
  LWCLK_REQUIRE_TOOL(analyze, "systemd-analyze");
  LWCLK_REQUIRE_TOOL(man, "man");
  for (const std::string prefix : {"/usr/local", "/usr"}) {
    const InstallTree tree = InstallWithPrefix(prefix);
    const fs::path units = tree.At("/usr/lib/systemd/system");
    fs::create_directories(units);
    for (const char *host : {"/usr/lib/systemd/system", "/lib/systemd/system"}) {
      std::error_code error;
      for (const auto &entry : fs::directory_iterator(host, error)) {
        if (!fs::exists(fs::symlink_status(units / entry.path().filename()))) {
          fs::copy(entry.path(), units / entry.path().filename(),
                   fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }
      }
    }
    const ProgramRun run = RunTool(analyze,
                                   {"verify", "--man=yes", "--root=" + tree.destdir,
                                    tree.At(prefix + "/lib/systemd/system/lwclkd.service")},
                                   {{"MANPATH", tree.At(prefix + "/share/man")}});
    EXPECT_EQ(run.status, 0) << prefix << ": " << Describe(run);
    EXPECT_EQ(run.out + run.err, "") << prefix;
  }
}

// Type=notify exactly where the daemon is linked with libsystemd: a notify
// service that never says READY=1 would time out at its start, a simple one
// would be taken as ready before it samples.
TEST(LwclkdUnit, IsTypeNotifyWhereTheDaemonTellsSystemd) {
  LWCLK_REQUIRE_TOOL(ldd, "ldd");
  const InstallTree tree = InstallWithPrefix("/usr/local");
  const ProgramRun libraries = RunTool(ldd, {tree.At("/usr/local/bin/lwclkd")});
  const bool notifies = libraries.out.find("libsystemd.so") != std::string::npos;
  EXPECT_EQ(Setting(ReadFile(tree.At(kUnit)), "Type"), notifies ? "notify" : "simple")
      << libraries.out;
}

// On a fresh Debian system (base-passwd's users and groups) the sysusers.d
// entry makes the user the unit runs as, and every group it asks for
// exists: a missing one would keep the service from starting.
TEST(LwclkdUnit, ItsUserAndGroupsExistAfterSysusers) {
  LWCLK_REQUIRE_TOOL(sysusers, "systemd-sysusers");
  const std::string master = "/usr/share/base-passwd";
  if (!fs::exists(master + "/group.master")) {
    if (InCi()) {
      FAIL() << "no " << master << "/group.master (base-passwd)";
    }
    GTEST_SKIP() << "no " << master << "/group.master (base-passwd)";
  }
  const InstallTree tree = InstallWithPrefix("/usr");
  fs::create_directories(tree.At("/etc"));
  fs::copy_file(master + "/passwd.master", tree.At("/etc/passwd"));
  fs::copy_file(master + "/group.master", tree.At("/etc/group"));
  const ProgramRun run = RunTool(sysusers, {"--root=" + tree.destdir, "lwclkd.conf"});
  ASSERT_EQ(run.status, 0) << Describe(run);

  std::set<std::string> users;
  std::set<std::string> groups;
  for (const std::string &line : Lines(ReadFile(tree.At("/etc/passwd")))) {
    users.insert(line.substr(0, line.find(':')));
  }
  for (const std::string &line : Lines(ReadFile(tree.At("/etc/group")))) {
    groups.insert(line.substr(0, line.find(':')));
  }
  const std::string unit = ReadFile(tree.At("/usr/lib/systemd/system/lwclkd.service"));
  EXPECT_EQ(users.count(Setting(unit, "User")), 1u) << Setting(unit, "User");
  EXPECT_EQ(groups.count(Setting(unit, "Group")), 1u) << Setting(unit, "Group");
  const std::vector<std::string> supplementary = Words(Setting(unit, "SupplementaryGroups"));
  EXPECT_FALSE(supplementary.empty());
  for (const std::string &group : supplementary) {
    EXPECT_EQ(groups.count(group), 1u) << group << " is made by nobody";
  }
}

// chrony's refclock line names the socket that the unit sends to, and
// chrony.service's drop-in gives that socket to the group the unit runs
// in. The line goes where chrony reads it, for the prefixes whose units
// systemd reads; elsewhere under the prefix.
TEST(LwclkdUnit, ChronyIsGivenTheSocketTheServiceSendsTo) {
  const InstallTree tree = InstallWithPrefix("/usr/local");
  const std::string unit = ReadFile(tree.At(kUnit));
  const std::string dropIn =
      ReadFile(tree.At("/usr/local/lib/systemd/system/chrony.service.d/lwclkd.conf"));
  std::smatch sock;
  const std::regex sockOption(R"(--sock (\S+?)[ "])");
  ASSERT_TRUE(std::regex_search(unit, sock, sockOption)) << unit;
  const std::string path = sock[1].str();
  EXPECT_NE(dropIn.find("chgrp " + Setting(unit, "Group") + " " + path + "\n"), std::string::npos)
      << dropIn;
  EXPECT_NE(dropIn.find("chmod 0660 " + path + "\n"), std::string::npos) << dropIn;
  std::vector<std::string> refclocks;
  for (const std::string &line : Lines(ReadFile(tree.At("/etc/chrony/conf.d/lwclkd.conf")))) {
    if (line.rfind("refclock ", 0) == 0) {
      refclocks.push_back(line);
    }
  }
  ASSERT_EQ(refclocks.size(), 1u);
  EXPECT_EQ(refclocks[0].rfind("refclock SOCK " + path + " refid DCF ", 0), 0u) << refclocks[0];
  for (const std::string prefix : {"/usr", "/opt/lwclk"}) {
    const InstallTree other = InstallWithPrefix(prefix);
    const std::string conf = prefix == "/usr" ? "/etc" : prefix + "/etc";
    EXPECT_TRUE(fs::exists(other.At(conf + "/chrony/conf.d/lwclkd.conf"))) << prefix;
  }
}

} // namespace

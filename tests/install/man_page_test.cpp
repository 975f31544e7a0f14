// The manual page: clean under the linters, the sections of a command, and
// in step with the program (its options and defaults, the variables that the
// Linux platform reads).
#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install_support.h"

namespace fs = std::filesystem;

namespace {

const char kPage[] = "/usr/local/share/man/man1/lwclk.exe.1.gz";

// The page as man renders it for a terminal, wide enough that no entry wraps
// in the middle of what a test looks for.
std::string Rendered(const std::string &man, const std::string &page, const std::string &width) {
  const ProgramRun run = RunTool(man, {"-l", page}, {{"MANWIDTH", width}, {"LC_ALL", "C.UTF-8"}});
  EXPECT_EQ(run.status, 0) << Describe(run);
  return run.out;
}

// The lines of one section: from its heading to the next heading.
std::vector<std::string> Section(const std::string &rendered, const std::string &name) {
  std::vector<std::string> body;
  bool inside = false;
  for (const std::string &line : Lines(rendered)) {
    const bool heading = !line.empty() && line[0] != ' ';
    if (heading) {
      inside = line == name;
    } else if (inside) {
      body.push_back(line);
    }
  }
  return body;
}

// The entry of a tagged paragraph (the tag at 7 columns) that begins with
// `tag`, as one line of text; "" when there is none.
std::string Entry(const std::vector<std::string> &section, const std::string &tag) {
  std::string entry;
  bool inside = false;
  for (const std::string &line : section) {
    const bool tagLine = line.size() > 7 && line.compare(0, 7, "       ") == 0 && line[7] != ' ';
    if (tagLine) {
      // A family of names (LWCLK_PORT_) is listed with its variable part.
      inside = line.compare(7, tag.size(), tag) == 0 &&
               (tag.back() == '_' || line.size() == 7 + tag.size() || line[7 + tag.size()] == ' ');
    }
    if (inside) {
      entry += line + " ";
    }
  }
  return entry;
}

TEST(ManualPage, MandocLintFindsNothing) {
  LWCLK_REQUIRE_TOOL(mandoc, "mandoc");
  const InstallTree tree = InstallWithPrefix("/usr/local");
  const ProgramRun run = RunTool(mandoc, {"-T", "lint", "-W", "warning", tree.At(kPage)});
  EXPECT_EQ(run.status, 0) << Describe(run);
  EXPECT_EQ(run.out + run.err, "");
}

TEST(ManualPage, ManAndGroffRenderItWithoutWarnings) {
  LWCLK_REQUIRE_TOOL(man, "man");
  LWCLK_REQUIRE_TOOL(groff, "groff");
  LWCLK_REQUIRE_TOOL(gzip, "gzip");
  const InstallTree tree = InstallWithPrefix("/usr/local");
  const ProgramRun shown = RunTool(man, {"--warnings", "-l", tree.At(kPage)},
                                   {{"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}});
  EXPECT_EQ(shown.status, 0) << Describe(shown);
  EXPECT_EQ(shown.err, "");
  EXPECT_NE(shown.out.find("LWCLK.EXE(1)"), std::string::npos) << shown.out;

  const std::string source = TestScratchDir() + "/lwclk.exe.1";
  WriteFile(source, RunTool(gzip, {"-dc", tree.At(kPage)}).out);
  const ProgramRun checked = RunTool(groff, {"-ww", "-z", "-man", source});
  EXPECT_EQ(checked.status, 0) << Describe(checked);
  EXPECT_EQ(checked.out + checked.err, "");
}

TEST(ManualPage, HasTheSectionsOfACommandInTheirOrder) {
  LWCLK_REQUIRE_TOOL(man, "man");
  const InstallTree tree = InstallWithPrefix("/usr/local");
  const std::vector<std::string> wanted = {"NAME",        "SYNOPSIS",    "DESCRIPTION",
                                           "OPTIONS",     "ENVIRONMENT", "FILES",
                                           "EXIT STATUS", "EXAMPLES",    "SEE ALSO"};
  std::vector<std::string> found;
  for (const std::string &line : Lines(Rendered(man, tree.At(kPage), "250"))) {
    if (!line.empty() && line[0] != ' ' && line.rfind("LWCLK.EXE(1)", 0) != 0 &&
        line.rfind("lwclk ", 0) != 0) {
      found.push_back(line);
    }
  }
  EXPECT_EQ(found, wanted);
}

// Every option of the usage text has an entry, which gives the default that
// the built program shows.
TEST(ManualPage, GivesEveryOptionWithTheDefaultOfTheBuiltProgram) {
  LWCLK_REQUIRE_TOOL(man, "man");
  const InstallTree tree = InstallWithPrefix("/usr/local");
  const std::vector<std::string> options = Section(Rendered(man, tree.At(kPage), "250"), "OPTIONS");

  const ProgramRun usage = RunTool(LWCLK_EXE, {"?"});
  ASSERT_EQ(usage.status, 0) << Describe(usage);
  const std::regex valued(R"(^ ([a-z])[A-Z] \{ *([0-9a-f]+)\})");
  const std::regex extended(R"(^    \{ *(-?[0-9]+)\}      ([HSTL]) )");
  const std::map<char, std::string> tags = {{'s', "-sn"},   {'v', "-vn"}, {'w', "-wn"},
                                            {'p', "-phex"}, {'b', "-bn"}, {'i', "-in"},
                                            {'r', "-rn"},   {'e', "-en"}};
  int seen = 0;
  std::string xEntry = Entry(options, "-xH,S,T,L");
  for (const std::string &line : Lines(usage.out)) {
    std::smatch m;
    if (std::regex_search(line, m, valued)) {
      std::string value = m[2].str();
      value.erase(0, std::min(value.find_first_not_of('0'), value.size() - 1));
      const std::string entry = Entry(options, tags.at(m[1].str()[0]));
      EXPECT_NE(entry.find("Default: " + value), std::string::npos)
          << "-" << m[1] << " should say Default: " << value << "\n"
          << entry;
      ++seen;
    } else if (std::regex_search(line, m, extended)) {
      EXPECT_NE(xEntry.find(m[2].str() + ": "), std::string::npos) << xEntry;
      EXPECT_NE(xEntry.find("(default " + m[1].str() + ")"), std::string::npos)
          << m[2] << " should default to " << m[1] << "\n"
          << xEntry;
      ++seen;
    }
  }
  EXPECT_EQ(seen, 12) << "the usage text's twelve values were not all found:\n" << usage.out;
  EXPECT_NE(Entry(options, "-?, ?, /?").find("exit status 0"), std::string::npos);
  EXPECT_NE(Entry(options, "-d").find("Save"), std::string::npos);
}

// Every variable that the Linux platform reads (getenv, or an LWCLK_ name
// in its sources) has its entry under ENVIRONMENT.
TEST(ManualPage, ListsEveryVariableTheLinuxPlatformReads) {
  LWCLK_REQUIRE_TOOL(man, "man");
  std::set<std::string> variables;
  const std::regex read(R"(getenv\(\s*\"([A-Za-z_][A-Za-z0-9_]*)\"|\"(LWCLK_[A-Z0-9_]+)\")");
  for (const auto &file :
       fs::recursive_directory_iterator(std::string(LWCLK_SOURCE_DIR) + "/src/platform/linux")) {
    if (!file.is_regular_file()) {
      continue;
    }
    const std::string text = ReadFile(file.path().string());
    for (std::sregex_iterator it(text.begin(), text.end(), read), end; it != end; ++it) {
      variables.insert((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
    }
  }
  ASSERT_TRUE(variables.count("TZ")) << "the scan of the sources found no getenv(\"TZ\")";

  const InstallTree tree = InstallWithPrefix("/usr/local");
  const std::vector<std::string> environment =
      Section(Rendered(man, tree.At(kPage), "250"), "ENVIRONMENT");
  for (const std::string &variable : variables) {
    EXPECT_NE(Entry(environment, variable), "") << variable << " has no entry under ENVIRONMENT";
  }
}

} // namespace

// The documents' relative links: each names a file of the project, and a
// `#heading` names a heading of the file it points into, as GitHub makes a
// heading's anchor (lower case; every character but letters, digits,
// spaces, hyphens and underscores dropped; spaces made hyphens; a second
// heading of the same anchor gets "-1", a third "-2"). Characters beyond
// ASCII are kept as they are. Links inside code are no links.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_files.h"

namespace fs = std::filesystem;

namespace {

// The anchor GitHub gives a heading of this text.
std::string Slug(const std::string &heading) {
  // A link in a heading counts by its text.
  const std::string text =
      std::regex_replace(heading, std::regex(R"(\[([^\]]*)\]\([^)]*\))"), "$1");
  std::string slug;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || std::isalnum(u) != 0 || c == '-' || c == '_') {
      slug += static_cast<char>(std::tolower(u));
    } else if (c == ' ') {
      slug += '-';
    }
  }
  return slug;
}

// The lines of a Markdown text, and which of them are code: fenced blocks
// (their fences too) and indented blocks after a blank line.
struct MarkdownLines {
  std::vector<std::string> text;
  std::vector<bool> code;
};

MarkdownLines SplitLines(const std::string &markdown) {
  MarkdownLines lines;
  std::istringstream in(markdown);
  std::string line;
  std::string fence;
  bool afterBlank = true;
  bool inIndented = false;
  const std::regex listItem(R"(^\s*([-*]|\d+\.) )");
  while (std::getline(in, line)) {
    const std::size_t indent = line.find_first_not_of(' ');
    const bool blank = indent == std::string::npos;
    bool code = true;
    if (!fence.empty()) {
      if (!blank && line.compare(indent, fence.size(), fence) == 0) {
        fence.clear();
      }
    } else if (!blank &&
               (line.compare(indent, 3, "```") == 0 || line.compare(indent, 3, "~~~") == 0)) {
      fence = line.substr(indent, 3);
    } else {
      // An indented block begins after a blank line, unless the line is a
      // list item ("- ", "1. ").
      inIndented =
          !blank && indent >= 4 && (afterBlank || inIndented) && !std::regex_search(line, listItem);
      afterBlank = blank;
      code = inIndented;
    }
    lines.text.push_back(line);
    lines.code.push_back(code);
  }
  return lines;
}

// The anchors of the file's headings, in GitHub's way.
std::vector<std::string> Anchors(const std::string &markdown) {
  std::vector<std::string> anchors;
  std::map<std::string, int> seen;
  const std::regex heading(R"(^#{1,6}\s+(.*?)\s*#*\s*$)");
  const MarkdownLines lines = SplitLines(markdown);
  for (std::size_t i = 0; i < lines.text.size(); ++i) {
    std::smatch m;
    if (!lines.code[i] && std::regex_match(lines.text[i], m, heading)) {
      const std::string slug = Slug(m[1].str());
      const int n = seen[slug]++;
      anchors.push_back(n == 0 ? slug : slug + "-" + std::to_string(n));
    }
  }
  return anchors;
}

struct Link {
  int line = 0;
  std::string target;
};

// Every link and image of the file's prose, [text](target) and
// ![alt](target), outside code blocks and code spans.
std::vector<Link> Links(const std::string &markdown) {
  std::vector<Link> links;
  const std::regex link(R"(\]\(\s*<?([^)\s>]+)>?(\s+"[^"]*")?\s*\))");
  const std::regex codeSpan("`[^`]*`");
  const MarkdownLines lines = SplitLines(markdown);
  for (std::size_t i = 0; i < lines.text.size(); ++i) {
    if (lines.code[i]) {
      continue;
    }
    const std::string prose = std::regex_replace(lines.text[i], codeSpan, "");
    for (auto it = std::sregex_iterator(prose.begin(), prose.end(), link);
         it != std::sregex_iterator(); ++it) {
      links.push_back(Link{static_cast<int>(i + 1), (*it)[1].str()});
    }
  }
  return links;
}

// "FILE:LINE: TARGET: why" for every relative link of `file` that does not
// resolve; links with a scheme (https:, mailto:) are not followed.
std::vector<std::string> BrokenLinks(const fs::path &file) {
  std::vector<std::string> broken;
  const std::string text = ReadFile(file.string());
  for (const Link &link : Links(text)) {
    if (std::regex_search(link.target, std::regex("^[A-Za-z][A-Za-z0-9+.-]*:"))) {
      continue;
    }
    const std::size_t hash = link.target.find('#');
    const std::string path = link.target.substr(0, hash);
    const fs::path target = path.empty() ? file : file.parent_path() / path;
    const auto fault = [&](const std::string &why) {
      broken.push_back(file.filename().string() + ":" + std::to_string(link.line) + ": " +
                       link.target + ": " + why);
    };
    if (!fs::exists(target)) {
      fault("no such file");
      continue;
    }
    if (hash == std::string::npos) {
      continue;
    }
    const std::string anchor = link.target.substr(hash + 1);
    const std::vector<std::string> anchors = Anchors(ReadFile(target.string()));
    if (std::find(anchors.begin(), anchors.end(), anchor) == anchors.end()) {
      fault("no heading with this anchor in " + target.filename().string());
    }
  }
  return broken;
}

TEST(DocumentLinks, AnchorsAreGitHubs) {
  const struct {
    const char *heading;
    const char *anchor;
  } cases[] = {
      {"Two agreeing minutes (`LWCLK_CONFIRM`)", "two-agreeing-minutes-lwclk_confirm"},
      {"A receiver on a serial port (RS-232 or a USB adapter)",
       "a-receiver-on-a-serial-port-rs-232-or-a-usb-adapter"},
      {"The receiver's own delay", "the-receivers-own-delay"},
      {"Without a decodable minute: labelling by counting",
       "without-a-decodable-minute-labelling-by-counting"},
      {"Saving the defaults (`-d`)", "saving-the-defaults--d"},
      {"See [the design](design.md) first", "see-the-design-first"},
      {"Ticks of 10.742 ms", "ticks-of-10742-ms"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Slug(c.heading), c.anchor) << c.heading;
  }
  // A heading that comes again is numbered; a fenced "#" line is none.
  EXPECT_EQ(Anchors("# Tests\n## Tests\n```sh\n# Tests\n```\n### Tests ###\n"),
            (std::vector<std::string>{"tests", "tests-1", "tests-2"}));
}

TEST(DocumentLinks, BrokenLinksAreFoundAndCodeIsNoLink) {
  const ScratchDir dir;
  fs::create_directory(dir.path + "/docs");
  WriteFile(dir.path + "/docs/b.md", "# B's heading\n\n## Twice\n\n## Twice\n");
  WriteFile(dir.path + "/a.md", "# A\n"
                                "Good: [b](docs/b.md), [there](docs/b.md#bs-heading),\n"
                                "[second](docs/b.md#twice-1), [here](#a), "
                                "[web](https://example.org/x.md), ![logo](docs/b.md).\n"
                                "Bad: [gone](docs/c.md) and [no anchor](docs/b.md#twice-2)\n"
                                "and [none here](#b) `[code](x.md)`.\n"
                                "\n"
                                "    [indented code](y.md)\n"
                                "\n"
                                "- a list\n"
                                "  ```\n"
                                "  [fenced](z.md)\n"
                                "  ```\n");
  EXPECT_EQ(BrokenLinks(dir.path + "/a.md"),
            (std::vector<std::string>{
                "a.md:4: docs/c.md: no such file",
                "a.md:4: docs/b.md#twice-2: no heading with this anchor in b.md",
                "a.md:5: #b: no heading with this anchor in a.md",
            }));
}

TEST(DocumentLinks, EveryRelativeLinkOfTheReadmeAndTheDocsResolves) {
  std::vector<fs::path> files = {fs::path(LWCLK_SOURCE_DIR) / "README.md"};
  for (const auto &entry : fs::directory_iterator(fs::path(LWCLK_SOURCE_DIR) / "docs")) {
    if (entry.path().extension() == ".md") {
      files.push_back(entry.path());
    }
  }
  for (const fs::path &file : files) {
    for (const std::string &fault : BrokenLinks(file)) {
      ADD_FAILURE() << fault;
    }
  }
  // The README leads into docs/: a parser that saw no link would pass all.
  EXPECT_FALSE(Links(ReadFile(files[0].string())).empty());
}

} // namespace

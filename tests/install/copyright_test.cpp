// The licence that ships: the package's copyright file is the machine-readable
// form (one header paragraph, one Files paragraph) of the LICENSE at the
// project's root, word for word, so that the two cannot drift apart.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install_support.h"

namespace {

// One paragraph of a deb822 file: each field's value, continuation lines
// joined by "\n" with their leading space removed and " ." read as an empty
// line.
using Paragraph = std::map<std::string, std::string>;

std::vector<Paragraph> Paragraphs(const std::string &text) {
  std::vector<Paragraph> paragraphs;
  std::istringstream lines(text);
  std::string line;
  std::string field;
  bool open = false;
  while (std::getline(lines, line)) {
    if (line.empty()) {
      open = false;
      continue;
    }
    if (!open) {
      paragraphs.emplace_back();
      open = true;
    }
    Paragraph &p = paragraphs.back();
    if (line[0] == ' ') {
      EXPECT_FALSE(field.empty()) << "a continuation line before any field: " << line;
      p[field] += "\n" + (line == " ." ? std::string() : line.substr(1));
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
      ADD_FAILURE() << "neither a field nor a continuation line: " << line;
      continue;
    }
    field = line.substr(0, colon);
    EXPECT_EQ(p.count(field), 0u) << "field " << field << " twice in one paragraph";
    const std::size_t value = line.find_first_not_of(' ', colon + 1);
    p[field] = value == std::string::npos ? "" : line.substr(value);
  }
  return paragraphs;
}

TEST(Copyright, IsTheMachineReadableFormOfTheLicence) {
  const std::string licence = ReadFile(LWCLK_SOURCE_DIR "/LICENSE");
  // LICENSE: a title, the copyright line, then the terms.
  const std::string notice = "Copyright (c) 2026, the lwclk developers\n\n";
  const std::size_t at = licence.find(notice);
  ASSERT_EQ(licence.rfind("BSD 2-Clause License\n\n", 0), 0u) << licence;
  ASSERT_NE(at, std::string::npos) << licence;
  const std::string terms = licence.substr(at + notice.size());

  const std::vector<Paragraph> copyright =
      Paragraphs(ReadFile(LWCLK_SOURCE_DIR "/packaging/copyright"));
  ASSERT_EQ(copyright.size(), 2u);
  const Paragraph &header = copyright[0];
  EXPECT_EQ(header.at("Format"),
            "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
  EXPECT_EQ(header.at("Upstream-Name"), "lwclk");
  const Paragraph &files = copyright[1];
  EXPECT_EQ(files.at("Files"), "*");
  EXPECT_EQ(files.at("Copyright"), "2026 the lwclk developers");
  // The short name first (SPDX), then the full text.
  EXPECT_EQ(files.at("License"), "BSD-2-Clause\n" + terms.substr(0, terms.size() - 1));
}

} // namespace

// The configuration the documents quote is the configuration the tests
// run: the guests of tests/vm take chrony.conf, ntp.conf and lwclkd's
// drop-ins from the documents' marked blocks (quoted_config.h), so a
// document that drops a block or an option they build on fails here, on
// the host, without a guest. The socket the recipe names is the one the
// installed unit sends to, and lwclkd's manual page quotes the same lines.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "document_blocks.h"
#include "quoted_config.h"
#include "text_split.h"

namespace {

// Where `guest` differs from `quoted`, word by word over the length of
// `quoted`: the words that follow, each as "KEY VALUE". The guest's file
// may go on after it.
std::vector<std::string> ChangedValues(const std::string &quoted, const std::string &guest) {
  const std::vector<std::string> q = Words(quoted);
  const std::vector<std::string> g = Words(guest);
  std::vector<std::string> changed;
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (i >= g.size()) {
      changed.push_back("<missing " + q[i] + ">");
    } else if (q[i] != g[i]) {
      changed.push_back((i > 0 ? q[i - 1] : std::string("<start>")) + " " + g[i]);
    }
  }
  return changed;
}

TEST(QuotedConfiguration, MarkedBlocksAndOptionValues) {
  const std::string doc = "Some text.\n"
                          "<!-- block: top -->\n"
                          "```\n"
                          "refclock SOCK /run/x.sock offset 0.0\n"
                          "```\n"
                          "- an item:\n"
                          "\n"
                          "  <!-- block: in-a-list -->\n"
                          "  ```ini\n"
                          "  [Service]\n"
                          "  DeviceAllow=/dev/port rw\n"
                          "  ```\n"
                          "<!-- block: unfenced -->\n"
                          "    refclock SHM 0\n";
  EXPECT_EQ(MarkedBlock(doc, "top", "doc.md"), "refclock SOCK /run/x.sock offset 0.0\n");
  EXPECT_EQ(MarkedBlock(doc, "in-a-list", "doc.md"), "[Service]\nDeviceAllow=/dev/port rw\n");
  for (const char *name : {"unfenced", "absent"}) {
    try {
      MarkedBlock(doc, name, "doc.md");
      ADD_FAILURE() << name << " was found";
    } catch (const std::runtime_error &e) {
      EXPECT_NE(std::string(e.what()).find("doc.md has no code block marked \"" +
                                           std::string(name) + "\""),
                std::string::npos)
          << e.what();
    }
  }

  // Only the key as a word of its own, wherever it stands.
  EXPECT_EQ(WithValue("allow 10.0.0.0/8\nrefclock SOCK p noffset 1 offset 0.0 prefer\n", "offset",
                      "0.020"),
            "allow 10.0.0.0/8\nrefclock SOCK p noffset 1 offset 0.020 prefer\n");
  EXPECT_EQ(WithValue("allow 10.0.0.0/8\n", "allow", "127.0.0.1"), "allow 127.0.0.1\n");
  EXPECT_THROW(WithValue("refclock SOCK p time10 5\n", "time1", "0.020"), std::runtime_error);
}

TEST(QuotedConfiguration, TheGuestsRunTheLinesTheDocumentsQuote) {
  // chrony: the package's refclock line, read from chrony's directory as
  // it is installed; README's allow line for the loopback.
  const std::string chrony = GuestChronyConf("0.020");
  const std::string confdir = "confdir /etc/chrony/conf.d\n";
  ASSERT_EQ(chrony.rfind(confdir, 0), 0u) << chrony;
  EXPECT_EQ(
      ChangedValues(DocumentBlock("README.md", "chrony-allow"), chrony.substr(confdir.size())),
      (std::vector<std::string>{"allow 127.0.0.1"}))
      << chrony;
  const std::string ntp = GuestNtpConf("0.020");
  EXPECT_EQ(ChangedValues(DocumentBlock("docs/lwclkd.md", "ntpsec-refclock"), ntp),
            (std::vector<std::string>{"time1 0.020"}))
      << ntp;
  EXPECT_EQ(GuestRawIoDropIn(), DocumentBlock("docs/lwclkd.md", "lwclkd-raw-io-drop-in"));
  // The guest script's receiver and options in place of the recipe's, and
  // its log in a file: no other line of the recipe changed.
  const std::string recipe = DocumentBlock("README.md", "lwclkd-service-drop-in");
  const std::vector<std::string> quoted = Lines(recipe);
  const std::vector<std::string> guest = Lines(GuestUnitDropIn());
  ASSERT_EQ(guest.size(), quoted.size() + 1) << recipe;
  std::vector<std::string> changed;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (guest[i] != quoted[i]) {
      changed.push_back(quoted[i].substr(0, quoted[i].find('=', 13)) + " => " + guest[i]);
    }
  }
  EXPECT_EQ(changed, (std::vector<std::string>{
                         "Environment=LWCLK_PORT_3FE => Environment=$_vars",
                         "Environment=\"LWCLKD_OPTIONS => "
                         "Environment=\"LWCLKD_OPTIONS=$* --sock /run/rec.$_name.sock\""}));
  EXPECT_EQ(guest.back(), "StandardError=file:/run/vm/$_name.err");
}

// The --sock path of lwclkd options.
std::string SockOf(const std::string &options) {
  std::smatch m;
  return std::regex_search(options, m, std::regex(R"re(--sock[ =](\S+?)"?(\s|$))re")) ? m[1].str()
                                                                                      : "<none>";
}

TEST(QuotedConfiguration, TheRecipesSocketIsTheOneTheInstalledUnitSendsTo) {
  const std::string unit = DocumentText("packaging/lwclkd.service.in");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(unit, m, std::regex("\nEnvironment=\"LWCLKD_OPTIONS=([^\"]*)\"")))
      << unit;
  const std::string socket = SockOf(m[1].str());
  EXPECT_NE(unit.find("\nExecStart=@LWCLK_BINDIR@/lwclkd $LWCLKD_OPTIONS\n"), std::string::npos)
      << "the drop-in's LWCLKD_OPTIONS are the unit's options";
  const std::vector<std::string> refclock = Words(DocumentBlock("README.md", "chrony-refclock"));
  ASSERT_GE(refclock.size(), 3u);
  EXPECT_EQ(refclock[2], socket) << "chronyd's socket in README's chrony.conf lines";
  // README quotes the line that the package gives chrony.
  std::string shipped;
  for (const std::string &line : Lines(DocumentText("packaging/chrony-lwclkd.conf"))) {
    if (!line.empty() && line[0] != '#') {
      shipped += line + "\n";
    }
  }
  EXPECT_EQ(DocumentBlock("README.md", "chrony-refclock"), shipped)
      << "README's refclock line is not packaging/chrony-lwclkd.conf's";
  EXPECT_EQ(SockOf(DocumentBlock("README.md", "lwclkd-service-drop-in")), socket)
      << "the socket of README's drop-in";
}

// The manual page's examples, in roff: its blocks between .EX and .EE with
// the escapes of their text taken back.
std::vector<std::string> ManExamples(const std::string &roff) {
  std::vector<std::string> examples;
  std::istringstream in(roff);
  std::string line;
  std::string block;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line == ".EX") {
      inside = true;
      block.clear();
    } else if (line == ".EE") {
      inside = false;
      examples.push_back(block);
    } else if (inside) {
      block += std::regex_replace(std::regex_replace(line, std::regex(R"(\\-)"), "-"),
                                  std::regex(R"(\\e)"), "\\") +
               "\n";
    }
  }
  return examples;
}

TEST(QuotedConfiguration, LwclkdsManualPageQuotesTheSameLines) {
  const std::vector<std::string> examples = ManExamples(DocumentText("packaging/lwclkd.8.in"));
  const auto example = [&](const std::string &start) {
    for (const std::string &e : examples) {
      if (e.rfind(start, 0) == 0) {
        return e;
      }
    }
    return "<no example beginning " + start + ">";
  };
  // The manual page gives an example delay of 42 ms.
  EXPECT_EQ(ChangedValues(DocumentBlock("README.md", "chrony-refclock"), example("refclock SOCK")),
            (std::vector<std::string>{"offset 0.042"}));
  EXPECT_EQ(
      ChangedValues(DocumentBlock("docs/lwclkd.md", "ntpsec-refclock"), example("refclock shm")),
      (std::vector<std::string>{"time1 0.042"}));
  EXPECT_EQ(example("[Service]\nCapabilityBoundingSet"),
            DocumentBlock("docs/lwclkd.md", "lwclkd-raw-io-drop-in"));
}

} // namespace

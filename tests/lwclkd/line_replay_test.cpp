// lwclkd --replay: a line file of the tests' encoder run through the daemon
// in virtual time; every sample line is held up against the second the
// encoder sent and the instant its pulse began in the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "played_signal.h"
#include "run_program.h"
#include "scratch_files.h"

namespace {

ProgramRun Lwclkd(const std::vector<std::string> &args) {
  ProgramCall call;
  call.program = LWCLKD;
  call.args = args;
  call.timeoutSeconds = 60;
  return RunProgram(call);
}

// Through standard input: "-".
ProgramRun LwclkdFromStdin(const std::string &path, const std::vector<std::string> &more = {}) {
  ProgramCall call;
  call.program = "/bin/sh";
  call.args = {"-c", "f=$1; shift; exec \"$@\" <\"$f\"", "sh", path, LWCLKD, "--replay", "-"};
  call.args.insert(call.args.end(), more.begin(), more.end());
  call.timeoutSeconds = 60;
  return RunProgram(call);
}

// The sample lines a perfect decoder would print for every pulse from UTC
// 2026-03-10 08:00:40 on, as "T_US YYYY-MM-DDTHH:MM:SSZ 0".
struct Line {
  std::string text;
  std::vector<std::string> truth; // by pulse, in order
};

// Four minutes and twenty seconds from 08:00:40 UTC; the file starts
// `leadUs` before that second's pulse and shows a pulse as `pulse` on
// `idle`.
Line CleanLine(std::int64_t leadUs, std::uint8_t pulse, std::uint8_t idle) {
  Line line;
  const std::vector<PlayedMinute> minutes = Minutes(UtcMinute(2026, 3, 10, 8, 0), 5);
  std::ostringstream text;
  text << "# four minutes of the tests' encoder\n";
  char token[32];
  std::snprintf(token, sizeof token, "%02x:%lldus\n", idle, static_cast<long long>(leadUs));
  text << token;
  std::int64_t us = leadUs;
  for (std::size_t m = 0; m < minutes.size(); ++m) {
    for (int s = m == 0 ? 40 : 0; s < 60; ++s) {
      const int bit = minutes[m].telegram[static_cast<std::size_t>(s)];
      const int pulseMs = bit == NoPulse ? 0 : bit != 0 ? 200 : 100;
      if (pulseMs > 0) {
        char truth[64];
        std::snprintf(truth, sizeof truth, "%lld 2026-03-10T08:%02d:%02dZ 0",
                      static_cast<long long>(us), static_cast<int>(m), s);
        line.truth.push_back(truth);
        std::snprintf(token, sizeof token, "%02x:%dms ", pulse, pulseMs);
        text << token;
      }
      std::snprintf(token, sizeof token, "%02x:%dms\n", idle, 1000 - pulseMs);
      text << token;
      us += 1'000'000;
    }
  }
  line.text = text.str();
  return line;
}

std::vector<std::string> LinesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    lines.push_back(l);
  }
  return lines;
}

// Every sample is one of the truth's lines, in order, and they cover the
// minutes after the lock.
void ExpectTrueSamples(const ProgramRun &run, const Line &line, const std::string &what) {
  ASSERT_EQ(run.status, 0) << what << run.err;
  const std::vector<std::string> samples = LinesOf(run.out);
  std::size_t next = 0;
  for (const std::string &s : samples) {
    while (next < line.truth.size() && line.truth[next] != s) {
      ++next;
    }
    ASSERT_LT(next, line.truth.size())
        << what << ": a sample no pulse gives, or out of order: " << s;
  }
  // Locked within three minutes, every pulse after that a sample.
  EXPECT_GE(samples.size(), 59u) << what << run.err;
  if (!samples.empty()) {
    EXPECT_EQ(samples.back(), line.truth.back()) << what;
  }
}

TEST(LineReplay, SamplesGiveTheSentSecondAndTheEdgesTimeInTheFile) {
  ScratchDir dir;
  const Line line = CleanLine(1'234'567, 0xdf, 0xff);
  const std::string path = dir.path + "/clean.line";
  WriteFile(path, line.text);
  const ProgramRun fromFile = Lwclkd({"--replay", path});
  ExpectTrueSamples(fromFile, line, "from the file");
  EXPECT_EQ(LwclkdFromStdin(path).out, fromFile.out);
  // The minute log as a live run writes it.
  EXPECT_NE(fromFile.err.find("telegram 08:03 UTC 10.03.2026 (09:03 MEZ)"), std::string::npos)
      << fromFile.err;

  // The receiver on bit 3, a pulse reading 1, the other bits changing at
  // random: the same levels, the same samples.
  std::mt19937 rng(5);
  std::string noisy;
  for (const std::string &l : LinesOf(line.text)) {
    std::istringstream tokens(l);
    for (std::string t; tokens >> t;) {
      if (t[0] == '#') {
        break;
      }
      const bool active = t.compare(0, 2, "df") == 0;
      const unsigned others = rng() & 0xf7u;
      char byte[3];
      std::snprintf(byte, sizeof byte, "%02x", others | (active ? 0x08u : 0u));
      noisy += std::string(byte) + t.substr(2) + " ";
    }
    noisy += "\n";
  }
  WriteFile(path, noisy);
  const ProgramRun onBit3 = Lwclkd({"--replay", path, "--bit", "3", "--invert", "0"});
  EXPECT_EQ(onBit3.out, fromFile.out);
  EXPECT_EQ(onBit3.status, 0) << onBit3.err;
}

TEST(LineReplay, AnUnreadableFileOrABadTokenIsOneErrorLineAndStatus1) {
  ScratchDir dir;
  const std::string bad = dir.path + "/bad.line";
  WriteFile(bad, "# a line\nff:1s df:100ms\nff:900ms df:1OOms\n");
  const std::string empty = dir.path + "/empty.line";
  WriteFile(empty, "# nothing\n");
  struct Case {
    ProgramRun run;
    std::string error;
  };
  const Case cases[] = {
      {Lwclkd({"--replay", dir.path + "/none.line"}),
       "Error: cannot read the line file " + dir.path + "/none.line: No such file or directory\n"},
      {Lwclkd({"--replay", dir.path}),
       "Error: cannot read the line file " + dir.path + ": Is a directory\n"},
      {Lwclkd({"--replay", bad}),
       "Error: " + bad + ":3: the duration's unit is not us, ms or s: 'df:1OOms'\n"},
      {LwclkdFromStdin(bad),
       "Error: standard input:3: the duration's unit is not us, ms or s: 'df:1OOms'\n"},
      {Lwclkd({"--replay", empty}), "Error: " + empty + ": no segment in the file\n"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.run.status, 1) << c.error;
    EXPECT_EQ(c.run.out, "") << c.error;
    const std::size_t last = c.run.err.rfind('\n', c.run.err.size() - 2);
    EXPECT_EQ(c.run.err.substr(last == std::string::npos ? 0 : last + 1), c.error) << c.run.err;
    EXPECT_EQ(c.run.err.find("Error: "), c.run.err.rfind("Error: ")) << c.run.err;
  }
}

} // namespace

// Real receiver captures (line files of the simulated PC; see the README
// beside them) replayed through lwclkd --replay: no sample may name another
// second than the capture's own truth gives its edge. The truth comes from
// the tests' own hard decoder (tests/support/recording_truth), not from the
// code under test. The captures are not part of the project: without them
// the test skips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "played_signal.h"
#include "recording_truth.h"
#include "recordings.h"
#include "replay_samples.h"
#include "scratch_files.h"

namespace {

TEST(RecordedCaptures, NoReplayedSampleIsWronglyLabelled) {
  const std::string folder = RecordingsFolder();
  if (!std::filesystem::is_directory(folder)) {
    GTEST_SKIP() << "no receiver captures in " << folder
                 << " (set LWCLK_RECORDINGS to their folder)";
  }
  std::vector<std::string> files;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".line") {
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << folder;
  long judgedInAll = 0;
  for (const std::string &file : files) {
    const RecordingTruth truth = ReadRecordingTruth(file);
    const ReplayedFile run = ReplayFile(LWCLKD, file);
    EXPECT_EQ(run.status, 0) << file << run.err;
    EXPECT_EQ(run.fault, "") << file;
    long judged = 0, wrong = 0;
    for (const ReplaySample &s : run.samples) {
      const std::int64_t posix = std::int64_t{s.minute} * 60 + s.second;
      const Verdict v = JudgeRecordedSample(truth, s.us, posix);
      if (v == Verdict::NotJudged) {
        continue;
      }
      ++judged;
      if (v == Verdict::Wrong) {
        if (wrong++ == 0) {
          ADD_FAILURE() << file << ": the sample at " << s.us << " us names POSIX second " << posix
                        << ", the capture's count "
                        << truth.anchorPosix +
                               std::llround(static_cast<double>(s.us - truth.anchorUs) /
                                            truth.periodUs);
        }
      }
      // The truth tells a second off from the right one.
      EXPECT_EQ(JudgeRecordedSample(truth, s.us, posix + 1), Verdict::Wrong) << file;
      EXPECT_EQ(JudgeRecordedSample(truth, s.us, posix - 1), Verdict::Wrong) << file;
    }
    EXPECT_EQ(wrong, 0) << file;
    judgedInAll += judged;
    const std::string known =
        truth.known ? std::to_string(truth.agreeingMinutes) + " clean minutes agree" : truth.why;
    std::printf("%s: %zu samples, %ld judged (%s), %ld wrong\n",
                std::filesystem::path(file).filename().c_str(), run.samples.size(), judged,
                known.c_str(), wrong);
  }
  EXPECT_GT(judgedInAll, 0) << "the captures' truth judged no sample at all";
}

// The truth itself, on a capture of the tests' encoder whose clock runs
// 0.05 % fast, with a spike of 70 ms that spoils a minute, one of 45 ms
// and drop-outs in pulses that spoil none: it counts every pulse's second
// from the clean minutes.
TEST(RecordedCaptures, TheTruthCountsTheSecondsOfAKnownLine) {
  const std::int32_t receipt = UtcMinute(2012, 1, 9, 23, 3);
  const std::vector<PlayedMinute> minutes = Minutes(receipt, 6);
  const double rate = 1.0005;
  std::string text = "# the tests' encoder\n";
  std::vector<std::pair<std::int64_t, std::int64_t>> pulses; // start us, POSIX second
  double at = 0;
  const auto add = [&](bool active, double trueUs) {
    char token[40];
    std::snprintf(
        token, sizeof token, "%s:%lldus\n", active ? "df" : "ff",
        static_cast<long long>(std::llround((at + trueUs) * rate) - std::llround(at * rate)));
    text += token;
    at += trueUs;
  };
  add(false, 250'000);
  for (std::size_t m = 0; m < minutes.size(); ++m) {
    for (int s = m == 0 ? 30 : 0; s < 60; ++s) {
      const int bit = minutes[m].telegram[static_cast<std::size_t>(s)];
      if (bit == NoPulse) {
        add(false, 1e6);
        continue;
      }
      pulses.emplace_back(std::llround(at * rate),
                          (std::int64_t{receipt} + static_cast<std::int64_t>(m)) * 60 + s);
      const double length = bit != 0 ? 200'000 : 100'000;
      if (s % 7 == 3) {
        add(true, 50'000); // a drop-out of 20 ms
        add(false, 20'000);
        add(true, length - 70'000);
      } else {
        add(true, length);
      }
      if ((m == 2 || m == 3) && s == 40) {
        const double spike = m == 2 ? 45'000 : 70'000;
        add(false, 400'000);
        add(true, spike);
        add(false, 1e6 - length - 400'000 - spike);
      } else {
        add(false, 1e6 - length);
      }
    }
  }
  ScratchDir dir;
  WriteFile(dir.path + "/known.line", text);
  const RecordingTruth truth = ReadRecordingTruth(dir.path + "/known.line");
  ASSERT_TRUE(truth.known) << truth.why;
  EXPECT_EQ(truth.cleanMinutes, 3) << "minutes 1, 2 and 4: the first and last are not whole";
  EXPECT_EQ(truth.agreeingMinutes, 3);
  EXPECT_NEAR(truth.periodUs, 1e6 * rate, 5);
  for (const auto &[us, posix] : pulses) {
    EXPECT_EQ(JudgeRecordedSample(truth, us, posix), Verdict::Right) << us;
    EXPECT_EQ(JudgeRecordedSample(truth, us + 3000, posix + 1), Verdict::Wrong) << us;
  }
}

} // namespace

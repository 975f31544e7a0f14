// The verifier and the labelling over whole lines: which edges become
// samples, with which second, and what each minute's line reports. The
// signal comes from the tests' encoder; each pulse knows its true second.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>

#include "lwclkd/minute_log.h"
#include "played_signal.h"

namespace {

constexpr std::int64_t kSecond = kNsPerSecond;

std::int64_t SecondOf(std::int64_t utcNs) {
  return (utcNs + kSecond / 2) / kSecond;
}

// Every sample carries its pulse's true second and the offset of the system
// clock at its edge; returns the samples by true second.
std::map<std::int64_t, Sample> CheckedSamples(const PlayedLine &line, const ChainRun &run) {
  std::map<std::int64_t, Sample> bySecond;
  for (const Sample &s : run.samples) {
    const PlayedPulse *p = PulseOf(line, s);
    if (p == nullptr) {
      ADD_FAILURE() << "a sample from no pulse at " << PosixSecondOf(s.label);
      continue;
    }
    EXPECT_EQ(PosixSecondOf(s.label), SecondOf(p->trueUtcNs)) << "wrongly labelled";
    EXPECT_EQ(s.offsetNs, PosixSecondOf(s.label) * kSecond - s.edge.real);
    EXPECT_EQ(bySecond.count(PosixSecondOf(s.label)), 0u) << "two samples for one second";
    bySecond[PosixSecondOf(s.label)] = s;
  }
  return bySecond;
}

// The true seconds of the pulses from `first` (POSIX seconds) on, but for
// `except`.
std::vector<std::int64_t> PulseSeconds(const PlayedLine &line, std::int64_t first,
                                       const std::vector<std::int64_t> &except = {}) {
  std::vector<std::int64_t> out;
  for (const PlayedPulse &p : line.pulses) {
    const std::int64_t s = SecondOf(p.trueUtcNs);
    if (s >= first && std::find(except.begin(), except.end(), s) == except.end()) {
      out.push_back(s);
    }
  }
  return out;
}

std::vector<std::int64_t> Keys(const std::map<std::int64_t, Sample> &m) {
  std::vector<std::int64_t> out;
  for (const auto &[k, v] : m) {
    out.push_back(k);
  }
  return out;
}

std::vector<MinuteVerdict> Verdicts(const ChainRun &run) {
  std::vector<MinuteVerdict> out;
  for (const MinuteReport &r : run.minutes) {
    if (r.haveTelegram) {
      out.push_back(r.verdict);
    }
  }
  return out;
}

std::string Lines(const ChainRun &run) {
  std::string text;
  for (const MinuteReport &r : run.minutes) {
    text += MinuteLine(r) + "\n";
  }
  return text;
}

std::int64_t Posix(int y, int mo, int d, int h, int mi, int s = 0) {
  return std::int64_t{UtcMinute(y, mo, d, h, mi)} * 60 + s;
}

using V = MinuteVerdict;

TEST(Labelling, ConsecutiveMinutesLockAfterTwoAndLabelEverySecondButThe59th) {
  const std::int32_t receipt = UtcMinute(2026, 3, 10, 7, 0);
  const PlayedLine line = Play(Minutes(receipt, 5), Clocks{}, 50, 1500);
  const ChainRun run = RunChain(line);
  const auto samples = CheckedSamples(line, run);
  // Telegram 1 (received 07:01) is the first whole one; with telegram 2 it
  // makes the lock at the edge of 07:03:00, the first sample.
  EXPECT_EQ(Keys(samples), PulseSeconds(line, Posix(2026, 3, 10, 7, 3)));
  EXPECT_EQ(samples.size(), 2u * 59);
  for (const auto &[second, s] : samples) {
    EXPECT_EQ(s.offsetNs, 250'000'000);
    EXPECT_EQ(s.leap, 0);
  }
  EXPECT_EQ(Verdicts(run), (std::vector<V>{V::Unconfirmed, V::Locked, V::Verified})) << Lines(run);
  ASSERT_GE(run.minutes.size(), 2u);
  const MinuteReport &last = run.minutes.back();
  EXPECT_TRUE(last.locked);
  EXPECT_EQ(last.sent, 59);
  EXPECT_EQ(last.missed, 0);
  EXPECT_EQ(last.medianNs, 250'000'000);
  EXPECT_EQ(last.spreadNs, 0);
}

// A telegram spoiled in the middle of a lock changes nothing: its edges
// are labelled from the lock and sent like all others.
TEST(Labelling, OneSpoiledMinuteInALockMovesNothing) {
  struct Case {
    const char *what;
    void (*spoil)(Telegram &);
    MinuteVerdict verdict;
  };
  const Case cases[] = {
      {"another hour that passes every check",
       [](Telegram &t) {
         PutBits(t, 29, 6, 0x09);
         FixParity(t);
       },
       V::Disagrees},
      {"a parity error", [](Telegram &t) { t[30] ^= 1; }, V::Failed},
      {"every bit flipped",
       [](Telegram &t) {
         for (int s = 0; s < 59; ++s) {
           t[s] ^= 1;
         }
       },
       V::Failed},
  };
  for (const Case &c : cases) {
    std::vector<PlayedMinute> minutes = Minutes(UtcMinute(2026, 6, 2, 12, 0), 7);
    c.spoil(minutes[4].telegram);
    const PlayedLine line = Play(minutes, Clocks{}, 58, 1500);
    const ChainRun run = RunChain(line);
    const auto samples = CheckedSamples(line, run);
    EXPECT_EQ(Keys(samples), PulseSeconds(line, Posix(2026, 6, 2, 12, 3))) << c.what;
    EXPECT_EQ(Verdicts(run),
              (std::vector<V>{V::Unconfirmed, V::Locked, V::Verified, c.verdict, V::Verified}))
        << c.what << "\n"
        << Lines(run);
  }
}

// Two consecutive minutes that agree with each other but not with the lock
// make a new lock, at the end of the second; until then the old one labels.
TEST(Labelling, ARealJumpRelocksAfterTwoAgreeingMinutes) {
  std::vector<PlayedMinute> minutes = Minutes(UtcMinute(2026, 6, 2, 12, 0), 4);
  std::vector<PlayedMinute> jumped = Minutes(UtcMinute(2026, 6, 2, 14, 4), 4);
  const std::int32_t next = minutes.back().receiptMinute + 1;
  for (std::size_t i = 0; i < jumped.size(); ++i) {
    jumped[i].receiptMinute = next + static_cast<int>(i);
    minutes.push_back(jumped[i]);
  }
  const PlayedLine line = Play(minutes, Clocks{}, 58, 1500);
  const ChainRun run = RunChain(line);
  EXPECT_EQ(Verdicts(run), (std::vector<V>{V::Unconfirmed, V::Locked, V::Verified, V::Disagrees,
                                           V::Locked, V::Verified}))
      << Lines(run);
  // The new lock begins at the edge after the second jumped telegram: the
  // one received in the sixth minute of the line, 12:05 in true time.
  const std::int64_t relock = Posix(2026, 6, 2, 12, 6);
  std::size_t before = 0;
  std::size_t after = 0;
  for (const Sample &s : run.samples) {
    const PlayedPulse *p = PulseOf(line, s);
    ASSERT_NE(p, nullptr);
    if (SecondOf(p->trueUtcNs) < relock) {
      EXPECT_EQ(PosixSecondOf(s.label), SecondOf(p->trueUtcNs));
      ++before;
    } else {
      EXPECT_EQ(PosixSecondOf(s.label), SecondOf(p->claimedUtcNs));
      ++after;
    }
  }
  EXPECT_EQ(before, 3u * 59) << Lines(run);
  EXPECT_EQ(after, 2u * 59);
}

// Across the changes of summer time, the new year and a leap second the
// lock labels on without a break, every minute verified.
TEST(Labelling, CalendarEdgesAreOneMinuteLikeAnyOther) {
  struct Case {
    const char *what;
    std::int32_t receipt;
    int leapYear;
    int leapMonth;
  };
  const Case cases[] = {
      {"to summer time", UtcMinute(2026, 3, 29, 0, 55), 0, 0},
      {"to winter time", UtcMinute(2026, 10, 25, 0, 55), 0, 0},
      {"new year", UtcMinute(2026, 12, 31, 22, 55), 0, 0},
      {"leap second", UtcMinute(2016, 12, 31, 23, 55), 2016, 12},
  };
  for (const Case &c : cases) {
    const PlayedLine line =
        Play(Minutes(c.receipt, 9, c.leapYear, c.leapMonth), Clocks{}, 58, 1500);
    const ChainRun run = RunChain(line);
    const auto samples = CheckedSamples(line, run);
    const std::int64_t first = (std::int64_t{c.receipt} + 3) * 60;
    // Second 59 of the leap second's minute carries a pulse and a sample.
    EXPECT_EQ(Keys(samples), PulseSeconds(line, first)) << c.what;
    const std::vector<V> verdicts = Verdicts(run);
    ASSERT_EQ(verdicts.size(), 7u) << c.what << "\n" << Lines(run);
    for (std::size_t i = 2; i < verdicts.size(); ++i) {
      EXPECT_EQ(verdicts[i], V::Verified) << c.what << "\n" << Lines(run);
    }
    if (c.leapYear != 0) {
      const std::int64_t leap = Posix(2017, 1, 1, 0, 0);
      ASSERT_EQ(samples.count(leap - 1), 1u) << "23:59:59";
      for (const auto &[second, s] : samples) {
        EXPECT_EQ(s.leap, second < leap ? 1 : 0) << second - leap;
      }
      // 23:59:59 and 00:00:00 lie two seconds apart.
      EXPECT_EQ(samples.at(leap).edge.raw - samples.at(leap - 1).edge.raw, 2 * kSecond);
    }
  }
}

// A leap second whose hour gave no verified telegram: the lock counts the
// minute as 60 seconds, sees the pulse of second 59 against that, and holds
// its samples until two telegrams after it agree; none is sent wrong. Where
// the 61-second telegram itself is verified, it sets the count right.
TEST(Labelling, AnUnsureLeapSecondHoldsTheSamples) {
  struct Case {
    const char *what;
    int lastSpoiled; // receipt minutes from 23:00 to 23:lastSpoiled spoiled
    std::int64_t resume;
  };
  const Case cases[] = {
      {"the whole hour spoiled", 59, Posix(2017, 1, 1, 0, 2)},
      {"the 61-second telegram verified", 58, Posix(2017, 1, 1, 0, 0)},
  };
  for (const Case &c : cases) {
    std::vector<PlayedMinute> minutes = Minutes(UtcMinute(2016, 12, 31, 22, 55), 70, 2016, 12);
    for (PlayedMinute &m : minutes) {
      const int minute = m.receiptMinute - UtcMinute(2016, 12, 31, 23, 0);
      if (minute >= 0 && minute <= c.lastSpoiled) {
        m.telegram[21] ^= 1; // the minute's parity fails
      }
    }
    const PlayedLine line = Play(minutes, Clocks{}, 58, 1500);
    const ChainRun run = RunChain(line);
    const auto samples = CheckedSamples(line, run);
    const std::int64_t leap = Posix(2017, 1, 1, 0, 0);
    std::vector<std::int64_t> expected;
    for (const std::int64_t s : PulseSeconds(line, Posix(2016, 12, 31, 22, 58))) {
      if (s < leap - 1 || s >= c.resume) {
        expected.push_back(s);
      }
    }
    EXPECT_EQ(Keys(samples), expected) << c.what << "\n" << Lines(run);
  }
}

// Pulses that are not there or not where the lock expects them: the lock
// labels on by counting, sends nothing for them, and says so.
TEST(Labelling, LostPulsesAndEdgesOffTheirSecondAreNotSent) {
  std::vector<PlayedMinute> minutes = Minutes(UtcMinute(2026, 6, 2, 12, 0), 6);
  minutes[3].lost[10] = true;  // 12:03:10
  minutes[3].shiftMs[20] = 60; // 12:03:20, 60 ms late
  minutes[3].shiftMs[30] = -8; // 12:03:30, 8 ms early: sent
  minutes[3].lost[0] = true;   // 12:03:00: the minute mark before it is too long
  PlayedLine line = Play(minutes, Clocks{}, 58, 1500);
  // A pulse of noise in the middle of 12:04:40, long enough for a bit.
  const std::int64_t noise = (Posix(2026, 6, 2, 12, 4, 40) * kSecond) + 480 * kNsPerMs;
  const Clocks clocks;
  const std::int64_t fromStart = noise - (Posix(2026, 6, 2, 12, 0, 58) * kSecond);
  AddEdge(line, LineEdge{true, ClocksAt(clocks, fromStart, noise)});
  AddEdge(line, LineEdge{false, ClocksAt(clocks, fromStart + 120 * kNsPerMs, noise)});
  const ChainRun run = RunChain(line);
  const auto samples = CheckedSamples(line, run);
  const std::int64_t m3 = Posix(2026, 6, 2, 12, 3);
  EXPECT_EQ(Keys(samples), PulseSeconds(line, Posix(2026, 6, 2, 12, 3), {m3 + 20}));
  EXPECT_EQ(samples.at(m3 + 30).offsetNs, 258'000'000);
  int tooFar = 0;
  for (const SecondReport &r : run.seconds) {
    tooFar += r.label.labelled && std::string(r.label.notSent).find("too far") == 0 ? 1 : 0;
  }
  EXPECT_EQ(tooFar, 2); // the late pulse and the noise
  bool reported = false;
  for (const MinuteReport &r : run.minutes) {
    if (r.locked && r.minute == UtcMinute(2026, 6, 2, 12, 3)) {
      EXPECT_EQ(r.sent, 56);
      EXPECT_EQ(r.missed, 3);
      reported = true;
    }
  }
  EXPECT_TRUE(reported) << Lines(run);
}

// Without any pulse for a while the lock counts on and labels right when the
// pulses come back; after ten minutes it ends, and a new one takes three:
// the minute the pulses come back in has no mark before it, the next two
// make the lock.
TEST(Labelling, SilenceIsBridgedByCountingForTenMinutes) {
  for (const int silent : {3, 11}) {
    std::vector<PlayedMinute> minutes = Minutes(UtcMinute(2026, 6, 2, 12, 0), 8 + silent);
    for (int i = 4; i < 4 + silent; ++i) {
      for (bool &lost : minutes[static_cast<std::size_t>(i)].lost) {
        lost = true;
      }
    }
    const PlayedLine line = Play(minutes, Clocks{}, 58, 1500);
    const ChainRun run = RunChain(line);
    const auto samples = CheckedSamples(line, run);
    const std::int64_t back = Posix(2026, 6, 2, 12, 4 + silent);
    std::vector<std::int64_t> expected = PulseSeconds(line, Posix(2026, 6, 2, 12, 3));
    if (silent > 10) {
      std::erase_if(expected, [back](std::int64_t s) { return s >= back && s < back + 180; });
    }
    EXPECT_EQ(Keys(samples), expected) << silent << "\n" << Lines(run);
    EXPECT_EQ(Lines(run).find("lock lost") != std::string::npos, silent > 10) << Lines(run);
  }
}

// chronyd steps the system clock and then changes its rate; the raw clock
// runs 400 parts in a million fast. The labels stay; the offsets follow the
// system clock.
TEST(Labelling, StepsAndRatesOfTheClocksLeaveTheLabels) {
  Clocks clocks;
  clocks.rawRate = 1.0004;
  clocks.systemChange = [](std::int64_t t) -> std::int64_t {
    std::int64_t change = 0;
    if (t > 200 * kSecond) {
      change -= 500 * kNsPerMs; // stepped back half a second
    }
    if (t > 260 * kSecond) {
      change += (t - 260 * kSecond) / 2000; // then 500 ppm fast
    }
    return change;
  };
  const PlayedLine line = Play(Minutes(UtcMinute(2026, 6, 2, 12, 0), 8), clocks, 58, 1500);
  const ChainRun run = RunChain(line);
  const auto samples = CheckedSamples(line, run);
  EXPECT_EQ(Keys(samples), PulseSeconds(line, Posix(2026, 6, 2, 12, 3)));
  const std::int64_t start = Posix(2026, 6, 2, 12, 0, 58);
  for (const auto &[second, s] : samples) {
    const std::int64_t t = (second - start) * kSecond;
    const std::int64_t expected = 250'000'000 - clocks.systemChange(t);
    EXPECT_NEAR(static_cast<double>(s.offsetNs), static_cast<double>(expected), 1e3) << second;
  }
  for (const MinuteReport &r : run.minutes) {
    if (r.haveTelegram && r.verdict != MinuteVerdict::Unconfirmed) {
      EXPECT_NE(r.verdict, MinuteVerdict::Disagrees) << Lines(run);
    }
  }
}

// A suspend of exactly 30 s stops the raw clock: counting on from before it
// would label every second 30 s early. The boot clock tells it, and the lock
// starts over.
TEST(Labelling, ASuspendEndsTheLock) {
  std::vector<PlayedMinute> minutes = Minutes(UtcMinute(2026, 6, 2, 12, 0), 8);
  for (int s = 10; s < 40; ++s) {
    minutes[4].lost[s] = true; // asleep from 12:04:10 to 12:04:40
  }
  Clocks clocks;
  const std::int64_t asleep =
      (Posix(2026, 6, 2, 12, 4, 10) - Posix(2026, 6, 2, 12, 0, 58)) * kSecond;
  clocks.suspended = [asleep](std::int64_t t) {
    return std::clamp<std::int64_t>(t - asleep, 0, 30 * kSecond);
  };
  const PlayedLine line = Play(minutes, clocks, 58, 1500);
  const ChainRun run = RunChain(line);
  const auto samples = CheckedSamples(line, run);
  std::vector<std::int64_t> expected = PulseSeconds(line, Posix(2026, 6, 2, 12, 3));
  std::erase_if(expected, [](std::int64_t s) {
    return s >= Posix(2026, 6, 2, 12, 4, 40) && s < Posix(2026, 6, 2, 12, 7);
  });
  EXPECT_EQ(Keys(samples), expected) << Lines(run);
  EXPECT_NE(Lines(run).find("suspended"), std::string::npos);
}

// A spike in a gap and a drop-out in a pulse are shorter than a level must
// hold: the pulses keep their starts and lengths.
TEST(Labelling, SpikesAndDropOutsAreNoEdges) {
  PlayedLine line = Play(Minutes(UtcMinute(2026, 6, 2, 12, 0), 5), Clocks{}, 58, 1500);
  const Clocks clocks;
  const std::int64_t start = Posix(2026, 6, 2, 12, 0, 58) * kSecond;
  for (int s = 0; s < 240; s += 7) {
    const std::int64_t second = start + std::int64_t{s} * kSecond;
    // A 20 ms spike at 500 ms; a 10 ms drop-out 40 ms into the pulse.
    for (const auto &[from, ms, active] : {std::tuple{500, 20, true}, std::tuple{40, 10, false}}) {
      const std::int64_t at = second + std::int64_t{from} * kNsPerMs;
      AddEdge(line, LineEdge{active, ClocksAt(clocks, at - start, at)});
      AddEdge(line, LineEdge{!active, ClocksAt(clocks, at - start + ms * kNsPerMs, at)});
    }
  }
  const ChainRun run = RunChain(line);
  const auto samples = CheckedSamples(line, run);
  EXPECT_EQ(Keys(samples), PulseSeconds(line, Posix(2026, 6, 2, 12, 3)));
  for (const auto &[second, s] : samples) {
    EXPECT_EQ(s.offsetNs, 250'000'000);
  }
}

} // namespace

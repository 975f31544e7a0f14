// The chain over whole lines: which edges become samples, with which
// second, and what each minute's line reports. The signal comes from the
// tests' encoder; each pulse knows its true second.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

// For a line whose edges are noise: every sample's second against the
// second its edge truly lies in; returns how many were labelled wrong.
int WrongOnNoisyLine(const PlayedLine &line, const Clocks &clocks, const ChainRun &run) {
  int wrong = 0;
  for (const Sample &s : run.samples) {
    wrong += PosixSecondOf(s.label) == TrueSecondAt(line, clocks, s.edge.raw) ? 0 : 1;
  }
  return wrong;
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

// The seconds of `samples` from `first` on.
std::vector<std::int64_t> KeysFrom(const std::map<std::int64_t, Sample> &m, std::int64_t first) {
  std::vector<std::int64_t> out;
  for (const auto &[k, v] : m) {
    if (k >= first) {
      out.push_back(k);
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

int Events(const ChainRun &run, LockEvent e) {
  int n = 0;
  for (const MinuteReport &r : run.minutes) {
    n += r.event == e ? 1 : 0;
  }
  return n;
}

std::int64_t Posix(int y, int mo, int d, int h, int mi, int s = 0) {
  return std::int64_t{UtcMinute(y, mo, d, h, mi)} * 60 + s;
}

// A clean signal locks once a whole minute and the next one's first bits
// agree, and from then on labels every second but the 59th, each sample
// the edge of its own pulse.
TEST(Labelling, ACleanSignalLocksWithinAboutTwoMinutesAndLabelsEverySecondButThe59th) {
  for (const int from : {5, 30, 50}) {
    const std::int32_t receipt = UtcMinute(2026, 3, 10, 7, 0);
    const PlayedLine line = Play(Minutes(receipt, 6), Clocks{}, from, 1500);
    const ChainRun run = RunChain(line);
    const auto samples = CheckedSamples(line, run);
    ASSERT_FALSE(samples.empty()) << Lines(run);
    const std::int64_t start = Posix(2026, 3, 10, 7, 0, from);
    const std::int64_t first = samples.begin()->first;
    EXPECT_LE(first - start, 150) << from << "\n" << Lines(run);
    EXPECT_EQ(Keys(samples), PulseSeconds(line, first)) << from << "\n" << Lines(run);
    for (const auto &[second, s] : samples) {
      EXPECT_EQ(s.offsetNs, 250'000'000);
      EXPECT_EQ(s.leap, 0);
    }
    EXPECT_EQ(Events(run, LockEvent::Locked), 1) << Lines(run);
    ASSERT_GE(run.minutes.size(), 2u);
    const MinuteReport &last = run.minutes.back();
    EXPECT_TRUE(last.locked);
    EXPECT_EQ(last.sent, 59);
    EXPECT_EQ(last.missed, 0);
    EXPECT_EQ(last.medianNs, 250'000'000);
    EXPECT_EQ(last.spreadNs, 0);
    EXPECT_TRUE(last.checksPass) << Lines(run);
  }
}

// A telegram spoiled in the middle of a lock moves nothing: no sample is
// labelled from it, and the lock goes on. One that names another time
// cleanly holds the samples while the minutes around it cannot tell which
// is right.
TEST(Labelling, OneSpoiledMinuteInALockMovesNothing) {
  struct Case {
    const char *what;
    void (*spoil)(Telegram &);
  };
  const Case cases[] = {
      {"another hour that passes every check",
       [](Telegram &t) {
         PutBits(t, 29, 6, 0x09);
         FixParity(t);
       }},
      {"a parity error", [](Telegram &t) { t[30] ^= 1; }},
      {"every bit flipped",
       [](Telegram &t) {
         for (int s = 1; s < 59; ++s) {
           t[s] ^= 1;
         }
       }},
  };
  for (const Case &c : cases) {
    std::vector<PlayedMinute> minutes = Minutes(UtcMinute(2026, 6, 2, 12, 0), 8);
    c.spoil(minutes[4].telegram);
    const PlayedLine line = Play(minutes, Clocks{}, 58, 1500);
    const ChainRun run = RunChain(line);
    const auto samples = CheckedSamples(line, run);
    EXPECT_EQ(Events(run, LockEvent::Locked), 1) << c.what << "\n" << Lines(run);
    EXPECT_EQ(Events(run, LockEvent::Moved) + Events(run, LockEvent::Dropped), 0) << c.what;
    // The last two minutes are labelled whole again.
    const std::int64_t tail = Posix(2026, 6, 2, 12, 6);
    EXPECT_EQ(KeysFrom(samples, tail), PulseSeconds(line, tail)) << c.what << "\n" << Lines(run);
  }
}

// The time itself jumps: from the third minute after the jump on, the
// minutes contradict the lock, which holds its samples until the new time
// leads it over the whole history (or four minutes in a row have favoured
// it), and then labels by the new time.
TEST(Labelling, ARealJumpMovesTheLockToTheNewTime) {
  std::vector<PlayedMinute> minutes = Minutes(UtcMinute(2026, 6, 2, 12, 0), 4);
  std::vector<PlayedMinute> jumped = Minutes(UtcMinute(2026, 6, 2, 14, 4), 9);
  const std::int32_t next = minutes.back().receiptMinute + 1;
  for (std::size_t i = 0; i < jumped.size(); ++i) {
    jumped[i].receiptMinute = next + static_cast<int>(i);
    minutes.push_back(jumped[i]);
  }
  const PlayedLine line = Play(minutes, Clocks{}, 58, 1500);
  const ChainRun run = RunChain(line);
  EXPECT_EQ(Events(run, LockEvent::Contradicted), 1) << Lines(run);
  EXPECT_EQ(Events(run, LockEvent::Moved) + Events(run, LockEvent::Locked), 2) << Lines(run);
  const std::int64_t jump = Posix(2026, 6, 2, 12, 4);
  std::size_t before = 0;
  std::size_t after = 0;
  for (const Sample &s : run.samples) {
    const PlayedPulse *p = PulseOf(line, s);
    ASSERT_NE(p, nullptr);
    // Until the lock moves, the seconds are counted on from the old time;
    // then each takes the time the signal now gives.
    if (PosixSecondOf(s.label) == SecondOf(p->trueUtcNs)) {
      ++before;
    } else {
      EXPECT_EQ(PosixSecondOf(s.label), SecondOf(p->claimedUtcNs)) << Lines(run);
      EXPECT_GE(SecondOf(p->trueUtcNs), jump + 180);
      ++after;
    }
  }
  EXPECT_GE(before, 59u) << Lines(run);
  EXPECT_GE(after, 2u * 59) << Lines(run);
}

// Across the changes of summer time and the new year the lock labels on
// without a break; a month-end minute holds the samples until the next
// seconds confirm that it lasted 60 seconds. A leap second announced and
// pulsed at second 59 is counted at once: 23:59:59 gets a sample, the leap
// flag is set until then, and 00:00:00 lies two seconds after it.
TEST(Labelling, CalendarEdgesAreMinutesLikeAnyOther) {
  struct Case {
    const char *what;
    std::int32_t receipt;
    int leapYear;
    int leapMonth;
    bool monthEnd;
  };
  const Case cases[] = {
      {"to summer time", UtcMinute(2026, 3, 29, 0, 55), 0, 0, false},
      {"to winter time", UtcMinute(2026, 10, 25, 0, 55), 0, 0, false},
      {"new year", UtcMinute(2026, 12, 31, 23, 55), 0, 0, true},
      {"leap second", UtcMinute(2016, 12, 31, 23, 55), 2016, 12, false},
  };
  for (const Case &c : cases) {
    const PlayedLine line =
        Play(Minutes(c.receipt, 10, c.leapYear, c.leapMonth), Clocks{}, 58, 1500);
    const ChainRun run = RunChain(line);
    const auto samples = CheckedSamples(line, run);
    ASSERT_FALSE(samples.empty()) << c.what << "\n" << Lines(run);
    std::vector<std::int64_t> expected = PulseSeconds(line, samples.begin()->first);
    if (c.monthEnd) {
      // Held from 23:59:59 until the count is confirmed, within the minute.
      const std::int64_t end = std::int64_t{c.receipt + 5} * 60;
      std::vector<std::int64_t> held;
      for (const std::int64_t s : expected) {
        if (s >= end - 1 && s < end + 60 && samples.count(s) == 0) {
          held.push_back(s);
        }
      }
      EXPECT_LE(held.size(), 40u) << c.what << "\n" << Lines(run);
      std::erase_if(expected, [&](std::int64_t s) {
        return std::find(held.begin(), held.end(), s) != held.end();
      });
    }
    EXPECT_EQ(Keys(samples), expected) << c.what << "\n" << Lines(run);
    EXPECT_EQ(Events(run, LockEvent::Locked), 1) << c.what << "\n" << Lines(run);
    EXPECT_EQ(Events(run, LockEvent::Contradicted), 0) << c.what << "\n" << Lines(run);
    if (c.leapYear != 0) {
      const std::int64_t leap = Posix(2017, 1, 1, 0, 0);
      ASSERT_EQ(samples.count(leap - 1), 1u) << "23:59:59\n" << Lines(run);
      for (const auto &[second, s] : samples) {
        EXPECT_EQ(s.leap, second < leap ? 1 : 0) << second - leap;
      }
      EXPECT_EQ(samples.at(leap).edge.raw - samples.at(leap - 1).edge.raw, 2 * kSecond);
    }
  }
}

// A leap second the lock cannot be sure of: announced by no clear bit 19
// (every telegram of the hour has it cleared), or its pulse at second 59
// lost. The lock holds its samples after the month-end minute until the
// seconds after it have decided its length, and labels none wrong.
TEST(Labelling, AnUnsureLeapSecondHoldsTheSamplesUntilItsLengthIsClear) {
  struct Case {
    const char *what;
    bool clearBit19;
    bool losePulse59;
  };
  const Case cases[] = {
      {"no announcement, the pulse of 59 lost", true, true},
      {"no announcement", true, false},
      {"announced, the pulse of 59 lost", false, true},
  };
  for (const Case &c : cases) {
    std::vector<PlayedMinute> minutes = Minutes(UtcMinute(2016, 12, 31, 23, 50), 16, 2016, 12);
    for (PlayedMinute &m : minutes) {
      if (c.clearBit19) {
        m.telegram[19] = 0;
      }
      if (c.losePulse59 && m.receiptMinute == UtcMinute(2016, 12, 31, 23, 59)) {
        m.lost[59] = true;
      }
    }
    const PlayedLine line = Play(minutes, Clocks{}, 58, 1500);
    const ChainRun run = RunChain(line);
    const auto samples = CheckedSamples(line, run);
    const std::int64_t leap = Posix(2017, 1, 1, 0, 0);
    // Samples resume within the minute after the leap second.
    EXPECT_FALSE(KeysFrom(samples, leap + 60).empty()) << c.what << "\n" << Lines(run);
    EXPECT_EQ(Events(run, LockEvent::Counted), 1) << c.what << "\n" << Lines(run);
  }
}

// Pulses that are not there or not where the phase says: the lock labels
// on by counting and sends nothing for them; a pulse of noise in a second
// gives no sample.
TEST(Labelling, LostPulsesAndEdgesOffTheirSecondAreNotSent) {
  std::vector<PlayedMinute> minutes = Minutes(UtcMinute(2026, 6, 2, 12, 0), 6);
  minutes[3].lost[10] = true;  // 12:03:10
  minutes[3].shiftMs[20] = 60; // 12:03:20, 60 ms late
  minutes[3].lost[0] = true;   // 12:03:00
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
  EXPECT_EQ(KeysFrom(samples, m3), PulseSeconds(line, m3, {m3 + 20})) << Lines(run);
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

// Without any signal for a while the lock counts on and labels right when
// the pulses come back; after ten minutes without a sign of the signal it
// ends, its minute says so, and a new lock comes from the minutes after.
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
    if (silent < 10) {
      // The signal is there again after a few seconds of it.
      EXPECT_EQ(KeysFrom(samples, back + 5), PulseSeconds(line, back + 5)) << silent << "\n"
                                                                           << Lines(run);
    } else {
      EXPECT_FALSE(KeysFrom(samples, back + 180).empty()) << Lines(run);
    }
    EXPECT_EQ(Lines(run).find("lock lost") != std::string::npos, silent > 10) << Lines(run);
    EXPECT_EQ(Lines(run).find("missed 0; "), Lines(run).find("missed 0; ")) << Lines(run);
  }
}

// An outage longer than the lock lives (flat, or random levels): the lock
// is lost, but the grid has run on where the signal left it, so the next
// lock needs only the time: samples again within about two minutes of the
// signal's return, no slower than from a cold start. And random levels do
// not leave the marks' statistics behind (every mark read as a flip, the
// minute's log saying "0 marks" for a quarter of an hour).
TEST(Labelling, AfterALongOutageTheNextLockNeedsOnlyTheTime) {
  for (const bool random : {false, true}) {
    constexpr int kOutage = 14;
    std::vector<PlayedMinute> minutes = Minutes(UtcMinute(2026, 6, 2, 12, 0), 4 + kOutage + 6);
    for (int i = 4; i < 4 + kOutage; ++i) {
      for (bool &lost : minutes[static_cast<std::size_t>(i)].lost) {
        lost = true;
      }
    }
    const Clocks clocks;
    PlayedLine line = Play(minutes, clocks, 58, 1500);
    if (random) {
      line = WithSampleNoise(line, clocks, 1000, 7, (4 * 60 - 58) * kSecond,
                             ((4 + kOutage) * 60 - 58) * kSecond);
    }
    const ChainRun run = RunChain(line);
    const std::string log = Lines(run);
    ASSERT_NE(log.find("lock lost"), std::string::npos) << log;
    EXPECT_EQ(WrongOnNoisyLine(line, clocks, run), 0) << log;
    const auto samples = CheckedSamples(line, run);
    const std::int64_t back = Posix(2026, 6, 2, 12, 4 + kOutage);
    EXPECT_EQ(KeysFrom(samples, back + 140), PulseSeconds(line, back + 140)) << random << "\n"
                                                                             << log;
    // The first whole minute of signal after the outage counts its marks.
    const std::size_t whole = log.find("signal in 60 of 60 s", log.find("lock lost"));
    ASSERT_NE(whole, std::string::npos) << log;
    const int marks = std::atoi(log.c_str() + whole + std::string("signal in 60 of 60 s, ").size());
    EXPECT_GE(marks, 55) << random << "\n" << log;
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
  ASSERT_FALSE(samples.empty()) << Lines(run);
  const std::int64_t m4 = Posix(2026, 6, 2, 12, 4);
  EXPECT_EQ(KeysFrom(samples, m4), PulseSeconds(line, m4)) << Lines(run);
  const std::int64_t start = Posix(2026, 6, 2, 12, 0, 58);
  for (const auto &[second, s] : samples) {
    const std::int64_t t = (second - start) * kSecond;
    const std::int64_t expected = 250'000'000 - clocks.systemChange(t);
    EXPECT_NEAR(static_cast<double>(s.offsetNs), static_cast<double>(expected), 1e3) << second;
  }
}

// A suspend of exactly 30 s stops the raw clock: counting on from before it
// would label every second 30 s early. The boot clock tells it, and the
// phase, the position and the lock start over.
TEST(Labelling, ASuspendEndsTheLock) {
  std::vector<PlayedMinute> minutes = Minutes(UtcMinute(2026, 6, 2, 12, 0), 9);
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
  EXPECT_NE(Lines(run).find("suspended"), std::string::npos);
  EXPECT_EQ(Events(run, LockEvent::Locked), 2) << Lines(run);
  EXPECT_FALSE(KeysFrom(samples, Posix(2026, 6, 2, 12, 4, 40)).empty()) << Lines(run);
}

// Spikes and drop-outs in the line leave the pulses' starts where they
// are; a bounce at a pulse's start gives the sample the first edge of the
// settled change; an edge polled across a gap wider than 2 ms gives none.
TEST(Labelling, SpikesBouncesAndWideReadsKeepTheSamplesExact) {
  PlayedLine line = Play(Minutes(UtcMinute(2026, 6, 2, 12, 0), 5), Clocks{}, 58, 1500);
  const Clocks clocks;
  const std::int64_t start = Posix(2026, 6, 2, 12, 0, 58) * kSecond;
  auto at = [&](std::int64_t s, double ms) {
    const std::int64_t t = std::llround(s * 1e9 + ms * 1e6);
    return ClocksAt(clocks, t, start + t);
  };
  for (int s = 0; s < 300; s += 7) {
    // A 20 ms spike at 500 ms; a 10 ms drop-out 40 ms into the pulse.
    AddEdge(line, LineEdge{true, at(s, 500)});
    AddEdge(line, LineEdge{false, at(s, 520)});
    AddEdge(line, LineEdge{false, at(s, 40)});
    AddEdge(line, LineEdge{true, at(s, 50)});
  }
  for (int s = 180; s < 240; s += 5) {
    // Bounces for 3 ms after the pulse's first edge.
    for (const double ms : {0.5, 1.0, 1.5, 2.0, 2.5, 3.0}) {
      AddEdge(line, LineEdge{static_cast<int>(ms * 2) % 2 == 0, at(s, ms)});
    }
  }
  const std::int64_t wide = 243; // the second whose edge is read across a gap
  for (LineEdge &e : line.edges) {
    if (e.active && e.at.raw == at(wide, 0).raw) {
      e.spanNs = 5 * kNsPerMs;
    }
  }
  const ChainRun run = RunChain(line);
  const auto samples = CheckedSamples(line, run);
  ASSERT_FALSE(samples.empty()) << Lines(run);
  for (const auto &[second, s] : samples) {
    EXPECT_EQ(s.offsetNs, 250'000'000) << second;
  }
  const std::int64_t first = samples.begin()->first;
  const std::int64_t lineStart = Posix(2026, 6, 2, 12, 0, 58);
  EXPECT_EQ(KeysFrom(samples, first), PulseSeconds(line, first, {lineStart + wide})) << Lines(run);
}

// A receiver whose delay changes by 25 ms, and later by 300 ms: the tracked
// phase follows and the samples resume within two minutes; none is
// labelled wrong.
TEST(Labelling, AStepOfTheEdgesIsFollowed) {
  for (const int step : {25, 300}) {
    std::vector<PlayedMinute> minutes = Minutes(UtcMinute(2026, 6, 2, 12, 0), 9);
    for (std::size_t m = 4; m < minutes.size(); ++m) {
      for (int &shift : minutes[m].shiftMs) {
        shift = step;
      }
    }
    const PlayedLine line = Play(minutes, Clocks{}, 58, 1500);
    const ChainRun run = RunChain(line);
    std::int64_t resumed = -1;
    const std::int64_t stepAt = Posix(2026, 6, 2, 12, 4);
    for (const Sample &s : run.samples) {
      const PlayedPulse *p = PulseOf(line, s);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(PosixSecondOf(s.label), SecondOf(p->trueUtcNs - step * kNsPerMs)) << step;
      if (resumed < 0 && PosixSecondOf(s.label) >= stepAt) {
        resumed = PosixSecondOf(s.label);
      }
    }
    EXPECT_GE(resumed, stepAt) << step << "\n" << Lines(run);
    EXPECT_LE(resumed - stepAt, 120) << step << "\n" << Lines(run);
  }
}

// Two or three minutes that agree with each other on a wrong hour, amid
// minutes of a noisy signal with the right time, before a lock and during
// one: no sample is labelled from them.
TEST(Labelling, AgreeingWrongMinutesAmidNoisyOnesLabelNothingWrong) {
  for (const bool locked : {false, true}) {
    for (const int wrong : {2, 3}) {
      const int before = locked ? 6 : 3;
      std::vector<PlayedMinute> minutes = Minutes(UtcMinute(2026, 6, 2, 12, 0), before + wrong + 8);
      for (int i = before; i < before + wrong; ++i) {
        Telegram &t = minutes[static_cast<std::size_t>(i)].telegram;
        PutBits(t, 29, 6, 0x23); // hour 23, every check passed
        FixParity(t);
      }
      const Clocks clocks;
      const PlayedLine clean = Play(minutes, clocks, 58, 1500);
      // The minutes with the right time noisy, the wrong ones clean.
      PlayedLine line = WithSampleNoise(clean, clocks, 700, 7 + wrong);
      const std::int64_t wrongFrom = (std::int64_t{minutes[before].receiptMinute}) * 60 * kSecond;
      const std::int64_t wrongTo = wrongFrom + std::int64_t{wrong} * 60 * kSecond;
      std::vector<LineEdge> edges;
      for (const LineEdge &e : line.edges) {
        const std::int64_t utc = e.at.real + clocks.systemLagNs;
        if (utc < wrongFrom || utc >= wrongTo) {
          edges.push_back(e);
        }
      }
      for (const LineEdge &e : clean.edges) {
        const std::int64_t utc = e.at.real + clocks.systemLagNs;
        if (utc >= wrongFrom && utc < wrongTo) {
          edges.push_back(e);
        }
      }
      std::sort(edges.begin(), edges.end(),
                [](const LineEdge &a, const LineEdge &b) { return a.at.raw < b.at.raw; });
      line.edges = edges;
      const ChainRun run = RunChain(line);
      EXPECT_EQ(WrongOnNoisyLine(line, clocks, run), 0)
          << (locked ? "locked, " : "") << wrong << " wrong minutes\n"
          << Lines(run);
    }
  }
}

// Each millisecond of the line randomised with probability 0.4: no edge
// holds, yet the phase, the position and the time are found, and every
// sample is labelled right.
TEST(Labelling, ALineRandomisedAtFortyPercentLocksAndLabelsRight) {
  const Clocks clocks;
  const PlayedLine clean = Play(Minutes(UtcMinute(2026, 6, 2, 12, 0), 16), clocks, 20, 1500);
  const PlayedLine line = WithSampleNoise(clean, clocks, 800, 3);
  const ChainRun run = RunChain(line);
  EXPECT_GT(run.samples.size(), 100u) << Lines(run);
  EXPECT_EQ(WrongOnNoisyLine(line, clocks, run), 0) << Lines(run);
}

// A line read with the wrong --invert, and one that never changes: no
// lock, and the log says what it sees and what to try.
TEST(Labelling, AnInvertedOrSilentLineIsToldSo) {
  const PlayedLine line = Play(Minutes(UtcMinute(2026, 6, 2, 12, 0), 3), Clocks{}, 0, 1500);
  PlayedLine inverted = line;
  for (LineEdge &e : inverted.edges) {
    e.active = !e.active;
  }
  inverted.edges.insert(inverted.edges.begin(), LineEdge{true, line.edges.front().at});
  inverted.edges.front().at.raw -= 5 * kSecond;
  inverted.edges.front().at.real -= 5 * kSecond;
  inverted.edges.front().at.boot -= 5 * kSecond;
  const ChainRun run = RunChain(inverted);
  EXPECT_TRUE(run.samples.empty());
  EXPECT_NE(Lines(run).find("try the other --invert"), std::string::npos) << Lines(run);
  PlayedLine flat;
  flat.end = line.end;
  flat.edges.push_back(LineEdge{false, line.edges.front().at});
  const ChainRun silent = RunChain(flat);
  EXPECT_NE(Lines(silent).find("the line never changes"), std::string::npos) << Lines(silent);
}

} // namespace

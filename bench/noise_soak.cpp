// Noise soak of the simulated PC: DCF77 signals with seeded random
// impairments (pulse-length jitter, lost pulses, short spikes, bit errors, a
// line stuck high or low), written as line files and each run through
// lwclk-sim as a process of its own under a wall-clock budget. Every run
// must end without a crash and within its budget; the soak counts the
// attempts that decoded, failed by a check and failed by the tick budget,
// and every false decode: a reported time other than the one sent, and
// apart from those, the ones that reached the clocks; and how long the runs
// that set the clocks right took to do it. --confirm runs every run with
// LWCLK_CONFIRM=1, on the same signals.
//
// The telegrams come from the tests' DCF77 encoder (tests/support), which
// is written from the time code itself and shares nothing with the decoder;
// the impairments are applied here.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "conditions.h"
#include "dcf77_signal.h"
#include "platform/civil_calendar.h"
#include "scratch_files.h"
#include "sim_run.h"

namespace {

// The program's defaults that the classification relies on.
constexpr int kTimeoutTicks = 13000;
constexpr int kTickLenUs = 10000;
// With LWCLK_CONFIRM=1 (--confirm) an attempt's budget grows by a minute's
// ticks.
constexpr int kConfirmTicks = 60000000 / kTickLenUs;
constexpr int kRetries = 2;
// A report further than this from its minute mark sets the clock to the
// wrong second, whatever it shows.
constexpr std::int64_t kMarkToleranceMs = 500;
const std::vector<std::string> kArgs{"-e0", "-w1", "-r2"};

// ---- Time and telegram ------------------------------------------------------

// The telegram sent during the minute before `m`. The weather bits 1 to 14
// are random, as on the air they look random to a receiver.
Telegram Encode(const DcfMinute &m, std::mt19937_64 &rng) {
  Telegram t = EncodeTelegram(m);
  for (int i = 1; i <= 14; ++i) {
    t[i] = static_cast<int>(rng() & 1u);
  }
  return t;
}

// ---- Impairments ----------------------------------------------------------

struct Impairments {
  double jitterMs = 0;   // standard deviation of each pulse edge
  double lostShare = 0;  // of pulses
  double spikeShare = 0; // spikes per second
  int spikeMaxMs = 0;
  double bitErrorShare = 0; // of bits sent with the other pulse length
  bool stuck = false;
  bool stuckHigh = false; // the line shows a pulse all along
  int stuckFromMs = 0;
  int stuckForMs = 0;
};

enum Kind { kJitter, kLost, kSpikes, kBitErrors, kStuck, kKinds };
const char *const kKindNames[kKinds] = {"jitter", "lost pulses", "spikes", "bit errors",
                                        "stuck line"};

bool Has(const Impairments &i, int kind) {
  switch (kind) {
  case kJitter:
    return i.jitterMs > 0;
  case kLost:
    return i.lostShare > 0;
  case kSpikes:
    return i.spikeShare > 0;
  case kBitErrors:
    return i.bitErrorShare > 0;
  default:
    return i.stuck;
  }
}

std::string Describe(const Impairments &i) {
  std::ostringstream out;
  out.precision(3);
  if (i.jitterMs > 0) {
    out << " jitter " << i.jitterMs << " ms;";
  }
  if (i.lostShare > 0) {
    out << " lost " << i.lostShare << ";";
  }
  if (i.spikeShare > 0) {
    out << " spikes " << i.spikeShare << "/s up to " << i.spikeMaxMs << " ms;";
  }
  if (i.bitErrorShare > 0) {
    out << " bit errors " << i.bitErrorShare << ";";
  }
  if (i.stuck) {
    out << " stuck " << (i.stuckHigh ? "high" : "low") << " at " << i.stuckFromMs << " ms for "
        << i.stuckForMs << " ms;";
  }
  const std::string text = out.str();
  return text.empty() ? " clean" : text;
}

// What happened to one second of one telegram, for the analysis of a false
// decode.
struct SentSecond {
  int bit = 0; // as in the telegram
  bool flipped = false;
  bool lost = false;
  int pulseMs = 0; // the pulse as written, after jitter
  int spikes = 0;  // spikes that fall into this second
  bool stuck = false;
};

struct Signal {
  int leadMs = 0;                 // virtual 0 lies this far after the first telegram began
  std::vector<DcfMinute> minutes; // minute j is announced by telegram j
  std::vector<Telegram> telegrams;
  std::vector<std::array<SentSecond, 60>> seconds;
  std::string lineText;
};

// The telegram whose minute mark lies nearest to virtual `ms`, or -1; and
// how far after that mark `ms` lies.
int TelegramEndingNear(const Signal &s, std::int64_t ms, std::int64_t &afterMark) {
  const std::int64_t j = (ms + s.leadMs + 30000) / 60000 - 1;
  afterMark = ms + s.leadMs - (j + 1) * 60000;
  return j >= 0 && j < static_cast<std::int64_t>(s.minutes.size()) ? static_cast<int>(j) : -1;
}

Signal MakeSignal(int minutes, const Impairments &imp, std::mt19937_64 &rng) {
  Signal s;
  std::uniform_int_distribution<int> year(1980, 2078), month(1, 12), hour(0, 23), minute(0, 59);
  const int y = year(rng);
  const int mo = month(rng);
  const int h = hour(rng);
  const int mi = minute(rng);
  DcfMinute m = At(y, mo, std::uniform_int_distribution<int>(1, DaysInMonth(y, mo))(rng), h, mi);
  m.summer = m.month >= 4 && m.month <= 9;
  s.leadMs = std::uniform_int_distribution<int>(0, 59999)(rng);

  const int lengthMs = minutes * 60000;
  std::vector<std::uint8_t> active(static_cast<std::size_t>(lengthMs), 0);
  auto mark = [&](int from, int to, int value) {
    from = std::clamp(from, 0, lengthMs);
    to = std::clamp(to, 0, lengthMs);
    for (int i = from; i < to; ++i) {
      active[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    }
  };
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  std::normal_distribution<double> jitter(0.0, imp.jitterMs > 0 ? imp.jitterMs : 1.0);

  // One telegram more than fits, so that the line ends in a whole minute.
  for (int j = 0; j * 60000 - s.leadMs < lengthMs; ++j) {
    s.minutes.push_back(m);
    s.telegrams.push_back(Encode(m, rng));
    s.seconds.emplace_back();
    const int begin = j * 60000 - s.leadMs;
    for (int sec = 0; sec < 59; ++sec) {
      SentSecond &sent = s.seconds.back()[static_cast<std::size_t>(sec)];
      sent.bit = s.telegrams.back()[static_cast<std::size_t>(sec)];
      sent.flipped = chance(rng) < imp.bitErrorShare;
      sent.lost = chance(rng) < imp.lostShare;
      int start = begin + sec * 1000;
      int length = (sent.bit ^ (sent.flipped ? 1 : 0)) != 0 ? 200 : 100;
      if (imp.jitterMs > 0) {
        const int startShift = static_cast<int>(std::lround(jitter(rng)));
        const int endShift = static_cast<int>(std::lround(jitter(rng)));
        start += startShift;
        length = std::max(1, length + endShift - startShift);
      }
      if (!sent.lost) {
        sent.pulseMs = length;
        mark(start, start + length, 1);
      }
    }
    m = NextMinute(m);
  }
  // Spikes flip the line for a moment: a short pulse in a gap, or a dropout
  // in a pulse.
  if (imp.spikeShare > 0) {
    for (int sec = 0; sec < lengthMs / 1000; ++sec) {
      if (chance(rng) >= imp.spikeShare) {
        continue;
      }
      const int at = sec * 1000 + std::uniform_int_distribution<int>(0, 999)(rng);
      const int len = std::uniform_int_distribution<int>(1, imp.spikeMaxMs)(rng);
      for (int i = at; i < std::min(at + len, lengthMs); ++i) {
        active[static_cast<std::size_t>(i)] ^= 1;
      }
      const int j = (at + s.leadMs) / 60000;
      const int second = (at + s.leadMs) / 1000 % 60;
      if (j < static_cast<int>(s.seconds.size())) {
        ++s.seconds[static_cast<std::size_t>(j)][static_cast<std::size_t>(second)].spikes;
      }
    }
  }
  if (imp.stuck) {
    mark(imp.stuckFromMs, imp.stuckFromMs + imp.stuckForMs, imp.stuckHigh ? 1 : 0);
    for (int ms = imp.stuckFromMs; ms < std::min(imp.stuckFromMs + imp.stuckForMs, lengthMs);
         ms += 1000) {
      const int j = (ms + s.leadMs) / 60000;
      const int second = (ms + s.leadMs) / 1000 % 60;
      if (j < static_cast<int>(s.seconds.size())) {
        s.seconds[static_cast<std::size_t>(j)][static_cast<std::size_t>(second)].stuck = true;
      }
    }
  }

  // The port byte of the default hook-up: bit 5 clear during a pulse.
  std::ostringstream text;
  std::size_t i = 0;
  int onLine = 0;
  while (i < active.size()) {
    std::size_t end = i;
    while (end < active.size() && active[end] == active[i]) {
      ++end;
    }
    text << (active[i] != 0 ? "df:" : "ff:") << (end - i) << "ms"
         << (++onLine % 8 == 0 ? "\n" : " ");
    i = end;
  }
  text << "\n";
  s.lineText = text.str();
  return s;
}

Impairments Choose(std::mt19937_64 &rng, int lengthMs) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // Strengths spread evenly over their orders of magnitude: mostly mild,
  // now and then severe.
  auto spread = [&](double low, double high) { return low * std::pow(high / low, u(rng)); };
  Impairments i;
  // Each kind on its own, so that some runs are clean and some get several.
  if (u(rng) < 0.4) {
    i.jitterMs = spread(1, 30);
  }
  if (u(rng) < 0.4) {
    i.lostShare = spread(0.0005, 0.03);
  }
  if (u(rng) < 0.4) {
    i.spikeShare = spread(0.001, 0.05);
    i.spikeMaxMs = std::uniform_int_distribution<int>(1, 60)(rng);
  }
  if (u(rng) < 0.4) {
    i.bitErrorShare = spread(0.0005, 0.03);
  }
  if (u(rng) < 0.2) {
    i.stuck = true;
    i.stuckHigh = u(rng) < 0.5;
    i.stuckFromMs = std::uniform_int_distribution<int>(0, lengthMs - 1)(rng);
    i.stuckForMs = std::uniform_int_distribution<int>(1000, 150000)(rng);
  }
  return i;
}

// ---- One run ----------------------------------------------------------------

enum class Attempt { Decoded, ZoneWrong, FalseDecode, FailedCheck, FailedBudget, Unfinished };

struct RunResult {
  std::uint64_t seed = 0;
  std::string impairments;
  bool kinds[kKinds] = {};
  std::string end;
  bool crashed = false; // a signal, a status other than 0 and 1, or output on stderr
  bool hung = false;
  double virtualMinutes = 0;
  double signalMinutes = 0;
  std::vector<Attempt> attempts;
  bool falseReport = false;
  bool zoneOnly = false; // the report differs from the one sent only in its zone
  bool falseAtClocks = false;
  std::int64_t reportAfterMarkMs = 0;
  std::int64_t rightSetMs = -1; // virtual instant of the first right clock setting, or -1
  std::string analysis;         // of a false decode
  std::string mechanism;
  double cpuSeconds = 0;
};

struct Event {
  std::int64_t micros;
  std::string name;
  std::vector<long> args;
};

std::vector<Event> ReadLog(const std::string &path) {
  std::vector<Event> events;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    Event e{};
    words >> e.micros >> e.name;
    long value = 0;
    while (words >> value) {
      e.args.push_back(value);
    }
    events.push_back(e);
  }
  return events;
}

std::string Tags(const SentSecond &x) {
  std::string tags;
  if (x.flipped) {
    tags += " flipped";
  }
  if (x.lost) {
    tags += " lost";
  }
  if (x.spikes > 0) {
    tags += " spike";
  }
  if (x.stuck) {
    tags += " stuck";
  }
  if (!x.lost && !x.flipped && (x.pulseMs > 150) != (x.bit != 0)) {
    tags += " misread-length";
  } else if (!x.lost && std::abs(x.pulseMs - 150) <= 10) {
    tags += " borderline"; // the tick count may take it either way
  }
  return tags;
}

// How a false decode got past the checks, roughly: at the wrong instant (a
// lost pulse at second 0, or a spike before it); with the bits shifted by a
// pulse too many or too few; by an even number of bit errors in a field
// that one parity bit guards; by several errors whose count the tick
// quantisation leaves uncertain; else unknown.
const char *Mechanism(const Signal &s, int j, std::int64_t afterMark) {
  if (std::abs(afterMark) > kMarkToleranceMs) {
    return "reported at the wrong instant";
  }
  const auto &t = s.seconds[static_cast<std::size_t>(j)];
  for (int sec = 0; sec < 60; ++sec) {
    const SentSecond &x = t[static_cast<std::size_t>(sec)];
    if (x.spikes > 0 || x.stuck || (sec < 59 && x.lost)) {
      return "a pulse too many or too few";
    }
  }
  static const int fields[4][2] = {{21, 28}, {29, 35}, {36, 58}, {17, 18}};
  for (const auto &f : fields) {
    int wrong = 0;
    for (int sec = f[0]; sec <= f[1]; ++sec) {
      const SentSecond &x = t[static_cast<std::size_t>(sec)];
      // The length as written decides the bit, a flip or jitter alike; near
      // the threshold the tick count may take it either way.
      wrong += (x.pulseMs > 150) != (x.bit != 0) || std::abs(x.pulseMs - 150) <= 10 ? 1 : 0;
    }
    if (wrong >= 2 && wrong % 2 == 0) {
      return "an even number of bit errors under one parity bit";
    }
  }
  for (const SentSecond &x : t) {
    if (!x.lost && ((x.pulseMs > 150) != (x.bit != 0) || std::abs(x.pulseMs - 150) <= 10)) {
      return "several bit errors, some pulse lengths near the 0/1 threshold";
    }
  }
  return "other";
}

// The impaired seconds of the telegram decoded and of the end of the one
// before (its minute mark), for a person to see why the checks passed.
std::string Analyse(const Signal &s, int j, const std::string &reported, std::int64_t afterMark) {
  std::ostringstream out;
  out << "    sent    " << ReportLine(s.minutes[static_cast<std::size_t>(j)]) << "\n"
      << "    shown   " << reported << "  (" << afterMark << " ms after the mark)\n";
  for (int jj = std::max(0, j - 1); jj <= j; ++jj) {
    std::ostringstream list;
    for (int sec = jj < j ? 50 : 0; sec < 60; ++sec) {
      const SentSecond &x = s.seconds[static_cast<std::size_t>(jj)][static_cast<std::size_t>(sec)];
      const std::string tags = Tags(x);
      if (!tags.empty()) {
        list << " s" << sec << "(bit " << (sec < 59 ? x.bit : -1) << "," << tags << ", "
             << x.pulseMs << " ms)";
      }
    }
    if (!list.str().empty()) {
      out << "    " << (jj == j ? "decoded telegram:" : "end of the one before:") << list.str()
          << "\n";
    }
  }
  return out.str();
}

RunResult RunOne(const std::string &sim, std::uint64_t seed, int runMinutes, double budget,
                 bool confirm, const std::string &dir, const std::string &keepDir) {
  RunResult r;
  r.seed = seed;
  std::mt19937_64 rng(seed);
  const Impairments imp = Choose(rng, runMinutes * 60000);
  r.impairments = Describe(imp);
  for (int k = 0; k < kKinds; ++k) {
    r.kinds[k] = Has(imp, k);
  }
  const Signal signal = MakeSignal(runMinutes, imp, rng);
  r.signalMinutes = runMinutes;

  const std::string line = dir + "/signal.line";
  const std::string log = dir + "/events.log";
  const std::string out = dir + "/stdout.txt";
  const std::string err = dir + "/stderr.txt";
  {
    std::ofstream file(line);
    file << "# noise soak, run seed " << seed << ":" << r.impairments << "\n" << signal.lineText;
  }
  const std::pair<std::string, std::string> clock{"LWCLK_SIM_CLOCK", "2000-01-01 00:00:00"};
  ProgramCall call{
      sim, kArgs, {{"LWCLK_SIM_LINE", line}, clock, {"LWCLK_SIM_LOG", log}}, "", budget};
  if (confirm) {
    call.env.emplace_back("LWCLK_CONFIRM", "1");
  }
  const std::int64_t attemptTicks = kTimeoutTicks + (confirm ? kConfirmTicks : 0);
  call.stdoutPath = out;
  call.stderrPath = err;
  const ProgramRun child = RunProgram(call);
  r.cpuSeconds = child.userSeconds + child.systemSeconds;
  r.end = DescribeEnd(child);
  r.hung = child.timedOut;
  const std::string errors = ReadFile(err);
  r.crashed = !child.started || (!child.timedOut && WIFSIGNALED(child.waitStatus)) ||
              (WIFEXITED(child.waitStatus) && WEXITSTATUS(child.waitStatus) > 1) || !errors.empty();
  if (!errors.empty()) {
    r.end += ", stderr: " + errors.substr(0, errors.find('\n'));
  }

  const std::vector<Event> events = ReadLog(log);
  const std::string output = ReadFile(out);
  if (!events.empty()) {
    r.virtualMinutes = static_cast<double>(events.back().micros) / 60e6;
  }
  // The clock requests of each attempt that made them.
  struct ClockSet {
    std::size_t attempt = 0;
    std::int64_t micros = 0;
    std::vector<long> dosTime, dosDate;
  };
  std::vector<ClockSet> sets;
  std::int64_t begin = -1;
  for (const Event &e : events) {
    if (e.name == "CriticalSectionBegin") {
      begin = e.micros;
    } else if (e.name == "SetDosTime") {
      sets.push_back({r.attempts.size(), e.micros, e.args, {}});
    } else if (e.name == "SetDosDate" && !sets.empty()) {
      sets.back().dosDate = e.args;
    } else if (e.name == "CriticalSectionEnd" && begin >= 0) {
      if (!sets.empty() && sets.back().attempt == r.attempts.size()) {
        r.attempts.push_back(Attempt::Decoded);
      } else if (e.micros - begin >= attemptTicks * kTickLenUs) {
        r.attempts.push_back(Attempt::FailedBudget);
      } else {
        r.attempts.push_back(Attempt::FailedCheck);
      }
      begin = -1;
    }
  }
  if (begin >= 0) {
    r.attempts.push_back(Attempt::Unfinished);
  }

  // Every report is followed by its clock requests, so the k-th report goes
  // with the k-th set. A run can report more than once: a minute completed
  // on the last pass of its attempt's budget still fails that attempt, and
  // the retry reports again.
  std::size_t k = 0;
  for (auto at = output.find("DCF-77-Time:"); at != std::string::npos;
       at = output.find("DCF-77-Time:", at + 1), ++k) {
    const std::string reported = output.substr(at, output.find('\n', at) - at);
    const ClockSet *set = k < sets.size() ? &sets[k] : nullptr;
    // The report and the clock requests come at the same virtual instant.
    std::int64_t afterMark = 0;
    const int j = TelegramEndingNear(signal, set != nullptr ? set->micros / 1000 : -1, afterMark);
    // Taken from a mark more than a second away, the minute sets the clock wrong
    // even where its fields are right.
    const DcfMinute *sent = j >= 0 && std::abs(afterMark) <= kMarkToleranceMs
                                ? &signal.minutes[static_cast<std::size_t>(j)]
                                : nullptr;
    const bool falseReport = sent == nullptr || reported != ReportLine(*sent);
    // The zone bits have no parity; the zone is only shown.
    const bool zoneOnly = falseReport && sent != nullptr &&
                          reported.substr(0, reported.rfind(' ')) ==
                              ReportLine(*sent).substr(0, ReportLine(*sent).rfind(' '));
    bool falseAtClocks = false;
    if (set != nullptr) {
      const auto &time = set->dosTime;
      const auto &date = set->dosDate;
      const bool timeRight = sent != nullptr && time.size() == 4 && time[0] == sent->hour &&
                             time[1] == sent->minute && time[2] == 0 && time[3] == 0;
      const bool dateRight = sent != nullptr && date.size() == 3 && date[0] == sent->year &&
                             date[1] == sent->month && date[2] == sent->day;
      falseAtClocks = !timeRight || !dateRight;
    }
    if (!falseReport && !falseAtClocks) {
      if (!r.falseReport && !r.falseAtClocks) {
        r.reportAfterMarkMs = afterMark;
        if (set != nullptr && r.rightSetMs < 0) {
          r.rightSetMs = set->micros / 1000;
        }
      }
      continue;
    }
    if (set != nullptr && set->attempt < r.attempts.size()) {
      r.attempts[set->attempt] =
          zoneOnly && !falseAtClocks ? Attempt::ZoneWrong : Attempt::FalseDecode;
    }
    if (!r.falseReport && !r.falseAtClocks) {
      // The first false one is the one described.
      r.reportAfterMarkMs = afterMark;
      r.zoneOnly = zoneOnly;
      r.analysis = j >= 0 ? Analyse(signal, j, reported, afterMark)
                          : "    no minute mark before the report\n";
      r.mechanism = j >= 0 ? Mechanism(signal, j, afterMark) : "no minute mark";
    } else {
      r.zoneOnly = r.zoneOnly && zoneOnly;
    }
    r.falseReport = r.falseReport || falseReport;
    r.falseAtClocks = r.falseAtClocks || falseAtClocks;
  }

  if (r.crashed || r.hung || r.falseReport || r.falseAtClocks) {
    std::filesystem::create_directories(keepDir);
    const std::string stem = keepDir + "/run-" + std::to_string(seed);
    std::error_code ignored;
    std::filesystem::copy_file(line, stem + ".line",
                               std::filesystem::copy_options::overwrite_existing, ignored);
    std::filesystem::copy_file(log, stem + ".log",
                               std::filesystem::copy_options::overwrite_existing, ignored);
    std::filesystem::copy_file(out, stem + ".stdout",
                               std::filesystem::copy_options::overwrite_existing, ignored);
  }
  return r;
}

// ---- The soak ---------------------------------------------------------------

struct Options {
  double minutes = 10000;
  std::uint64_t seed = 1;
  int jobs = 0;
  int runMinutes = 7;
  double budget = 10;
  std::string sim = LWCLK_SIM;
  std::string keep = "soak-kept";
  long maxAtClocks = -1;    // false decodes at the clocks allowed; < 0: any
  bool confirm = false;     // LWCLK_CONFIRM=1 for every run
  std::uint64_t replay = 0; // a run seed to run alone, its files kept
  int details = 20;         // runs described one by one
};

std::uint64_t RunSeed(std::uint64_t seed, std::uint64_t index) {
  // splitmix64 of the pair: neighbouring runs get unrelated signals.
  std::uint64_t z = seed * 0x9e3779b97f4a7c15ull + index + 1;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

bool Parse(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--minutes" && more) {
      o.minutes = std::atof(argv[++i]);
    } else if (a == "--seed" && more) {
      o.seed = std::strtoull(argv[++i], nullptr, 0);
    } else if (a == "--jobs" && more) {
      o.jobs = std::atoi(argv[++i]);
    } else if (a == "--run-minutes" && more) {
      o.runMinutes = std::max(3, std::atoi(argv[++i]));
    } else if (a == "--budget" && more) {
      o.budget = std::atof(argv[++i]);
    } else if (a == "--sim" && more) {
      o.sim = argv[++i];
    } else if (a == "--keep" && more) {
      o.keep = argv[++i];
    } else if (a == "--replay" && more) {
      o.replay = std::strtoull(argv[++i], nullptr, 0);
    } else if (a == "--details" && more) {
      o.details = std::atoi(argv[++i]);
    } else if (a == "--confirm") {
      o.confirm = true;
    } else if (a == "--strict") {
      o.maxAtClocks = 0;
    } else if (a == "--max-at-clocks" && more) {
      o.maxAtClocks = std::atol(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--minutes N] [--seed S] [--jobs J] [--run-minutes M] "
                   "[--budget SECONDS] [--sim PATH] [--keep DIR] [--strict | --max-at-clocks N] "
                   "[--confirm] [--replay RUNSEED] [--details N]\n",
                   argv[0]);
      return false;
    }
  }
  if (o.jobs <= 0) {
    o.jobs = CoreCount();
  }
  return true;
}

double Share(long part, long whole) {
  return whole > 0 ? 100.0 * part / whole : 0.0;
}

} // namespace

int main(int argc, char **argv) {
  Options o;
  if (!Parse(argc, argv, o)) {
    return 2;
  }
  std::printf("== noise soak ==\n");
  PrintConditions(stdout);
  std::printf("program: %s%s -e0 -w1 -r%d (other settings default)\n",
              o.confirm ? "LWCLK_CONFIRM=1 " : "", o.sim.c_str(), kRetries);
  std::printf("soak: at least %.0f simulated minutes, seed %llu, %d jobs, %d-minute line files, "
              "budget %.1f s per run\n",
              o.minutes, static_cast<unsigned long long>(o.seed), o.jobs, o.runMinutes, o.budget);
  std::fflush(stdout);

  const auto started = std::chrono::steady_clock::now();
  std::vector<RunResult> results;
  if (o.replay != 0) {
    const std::string dir = MakeTempDir("lwclk-soak");
    results.push_back(RunOne(o.sim, o.replay, o.runMinutes, o.budget, o.confirm, dir, o.keep));
    RemoveTempDir(dir);
    const RunResult &r = results.back();
    std::printf("run seed %llu:%s\n  end: %s, %zu attempts, false report %d (zone only %d), "
                "false at the clocks %d, report %lld ms after its mark\n%s",
                static_cast<unsigned long long>(r.seed), r.impairments.c_str(), r.end.c_str(),
                r.attempts.size(), r.falseReport, r.zoneOnly, r.falseAtClocks,
                static_cast<long long>(r.reportAfterMarkMs), r.analysis.c_str());
    return r.crashed || r.hung ? 1 : 0;
  }
  std::vector<std::string> dirs;
  for (int j = 0; j < o.jobs; ++j) {
    dirs.push_back(MakeTempDir("lwclk-soak"));
  }
  // Whole batches of a fixed size, so that the runs made depend on the seed
  // alone, not on the number of jobs or on which job finishes first: the
  // figures of a seed are exact on any machine.
  const std::size_t batch = 128;
  double simulated = 0;
  while (simulated < o.minutes) {
    const std::size_t first = results.size();
    results.resize(first + batch);
    std::atomic<std::size_t> next{first};
    std::vector<std::thread> workers;
    for (int j = 0; j < o.jobs; ++j) {
      workers.emplace_back([&, j] {
        for (std::size_t i = next++; i < first + batch; i = next++) {
          results[i] = RunOne(o.sim, RunSeed(o.seed, i), o.runMinutes, o.budget, o.confirm,
                              dirs[static_cast<std::size_t>(j)], o.keep);
        }
      });
    }
    for (auto &w : workers) {
      w.join();
    }
    for (std::size_t i = first; i < results.size(); ++i) {
      simulated += results[i].virtualMinutes;
    }
  }
  for (const auto &d : dirs) {
    RemoveTempDir(d);
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  long attempts = 0, decoded = 0, falseDecodes = 0, check = 0, budget = 0, unfinished = 0;
  long runsDecoded = 0, crashes = 0, hangs = 0, falseReports = 0, falseClocks = 0;
  long zoneWrong = 0, setLate = 0, setRight = 0, outlasted = 0;
  double setRightSeconds = 0;                   // summed over the runs that set the clocks right
  std::int64_t earliest = 1000, latest = -1000; // report instants of the right decodes
  long kindAttempts[kKinds + 1] = {}, kindDecoded[kKinds + 1] = {};
  double written = 0, cpu = 0;
  for (const RunResult &r : results) {
    written += r.signalMinutes;
    cpu += r.cpuSeconds;
    crashes += r.crashed ? 1 : 0;
    hangs += r.hung ? 1 : 0;
    outlasted += r.virtualMinutes > r.signalMinutes ? 1 : 0;
    if (r.rightSetMs >= 0 && !r.falseAtClocks) {
      ++setRight;
      setRightSeconds += static_cast<double>(r.rightSetMs) / 1000.0;
    }
    falseReports += r.falseReport && !r.zoneOnly ? 1 : 0;
    falseClocks += r.falseAtClocks ? 1 : 0;
    setLate += r.falseAtClocks && r.reportAfterMarkMs > kMarkToleranceMs ? 1 : 0;
    bool clean = true;
    long ok = 0;
    for (const Attempt a : r.attempts) {
      ++attempts;
      decoded += a == Attempt::Decoded ? 1 : 0;
      zoneWrong += a == Attempt::ZoneWrong ? 1 : 0;
      ok += a == Attempt::Decoded ? 1 : 0;
      if (a == Attempt::Decoded) {
        earliest = std::min(earliest, r.reportAfterMarkMs);
        latest = std::max(latest, r.reportAfterMarkMs);
      }
      falseDecodes += a == Attempt::FalseDecode ? 1 : 0;
      check += a == Attempt::FailedCheck ? 1 : 0;
      budget += a == Attempt::FailedBudget ? 1 : 0;
      unfinished += a == Attempt::Unfinished ? 1 : 0;
    }
    runsDecoded += ok;
    for (int k = 0; k < kKinds; ++k) {
      if (r.kinds[k]) {
        clean = false;
        kindAttempts[k] += static_cast<long>(r.attempts.size());
        kindDecoded[k] += ok;
      }
    }
    if (clean) {
      kindAttempts[kKinds] += static_cast<long>(r.attempts.size());
      kindDecoded[kKinds] += ok;
    }
  }

  std::printf("\nruns: %zu, %.0f simulated minutes run (%.0f written), wall %.1f s, "
              "CPU of the runs %.1f s\n",
              results.size(), simulated, written, wall, cpu);
  std::printf("attempts: %ld (each can decode the first whole minute after its minute mark)\n",
              attempts);
  std::printf("  decoded correctly   %7ld  %6.2f %%\n", decoded, Share(decoded, attempts));
  std::printf("  failed by a check   %7ld  %6.2f %%\n", check, Share(check, attempts));
  std::printf("  failed by budget    %7ld  %6.2f %%\n", budget, Share(budget, attempts));
  std::printf("  zone shown wrong    %7ld  %6.2f %%  (time and date right)\n", zoneWrong,
              Share(zoneWrong, attempts));
  std::printf("  false decode        %7ld  %6.2f %%\n", falseDecodes,
              Share(falseDecodes, attempts));
  std::printf("  unfinished          %7ld\n", unfinished);
  // Such a run's last attempt heard the idle line after the signal's end.
  std::printf("runs that outlasted their line file: %ld\n", outlasted);
  std::printf("runs that decoded a minute: %.2f %%\n",
              Share(runsDecoded, static_cast<long>(results.size())));
  // From the run's start (no initial delay) to the clock requests, in
  // virtual time, over the runs that set the clocks right.
  const double meanToSet = setRight > 0 ? setRightSeconds / static_cast<double>(setRight) : 0.0;
  std::printf("runs that set the clocks right: %ld, %.2f %%, %.1f s after the start on average\n",
              setRight, Share(setRight, static_cast<long>(results.size())), meanToSet);
  std::printf("decoded per attempt, by impairment in the run:\n");
  for (int k = 0; k <= kKinds; ++k) {
    std::printf("  %-12s %6.2f %% of %ld\n", k == kKinds ? "none" : kKindNames[k],
                Share(kindDecoded[k], kindAttempts[k]), kindAttempts[k]);
  }
  if (decoded > 0) {
    std::printf("right decodes reported %lld to %lld ms after the minute mark\n",
                static_cast<long long>(earliest), static_cast<long long>(latest));
  }
  std::printf("false reports (a time other than the one sent): %ld\n", falseReports);
  std::printf("false decodes that reached the clocks: %ld\n", falseClocks);
  std::printf("clocks set a second or more late: %ld\n", setLate);
  std::map<std::string, long> mechanisms;
  for (const RunResult &r : results) {
    if (r.falseAtClocks) {
      ++mechanisms[r.mechanism];
    }
  }
  for (const auto &[name, count] : mechanisms) {
    std::printf("  %5ld  %s\n", count, name.c_str());
  }
  std::printf("crashes: %ld, runs over budget (killed): %ld\n", crashes, hangs);

  // Crashes and overruns first: they fail the soak.
  std::vector<const RunResult *> listed;
  for (const bool failing : {true, false}) {
    for (const RunResult &r : results) {
      const bool notable = r.crashed || r.hung || r.falseReport || r.falseAtClocks;
      if (notable && (r.crashed || r.hung) == failing) {
        listed.push_back(&r);
      }
    }
  }
  if (static_cast<int>(listed.size()) > o.details) {
    std::printf("\n%zu runs to look at; the first %d follow, the files of all are in %s\n",
                listed.size(), o.details, o.keep.c_str());
    listed.resize(static_cast<std::size_t>(std::max(0, o.details)));
  }
  for (const RunResult *run : listed) {
    const RunResult &r = *run;
    const char *what = r.crashed         ? "CRASH"
                       : r.hung          ? "OVER BUDGET"
                       : r.falseAtClocks ? "FALSE DECODE AT THE CLOCKS"
                       : r.zoneOnly      ? "ZONE SHOWN WRONG"
                                         : "FALSE REPORT";
    std::printf("\n%s: run seed %llu (%s):%s\n", what, static_cast<unsigned long long>(r.seed),
                r.end.c_str(), r.impairments.c_str());
    std::printf("  replay: %sLWCLK_SIM_LINE=%s/run-%llu.line LWCLK_SIM_CLOCK='2000-01-01 00:00:00' "
                "%s -e0 -w1 -r%d -v1\n",
                o.confirm ? "LWCLK_CONFIRM=1 " : "", o.keep.c_str(),
                static_cast<unsigned long long>(r.seed), o.sim.c_str(), kRetries);
    if (!r.mechanism.empty() && !r.zoneOnly) {
      std::printf("    how: %s\n", r.mechanism.c_str());
    }
    std::fputs(r.analysis.c_str(), stdout);
  }
  // One line of the figures, for tables and scripts.
  std::printf("\nfigures: seed %llu%s, runs %zu, decoded %ld, failed by a check %ld, failed by the "
              "budget %ld, false reports %ld, at the clocks %ld, set late %ld, set right %ld, "
              "mean to set %.1f s\n",
              static_cast<unsigned long long>(o.seed), o.confirm ? " confirmed" : "",
              results.size(), decoded, check, budget, falseReports, falseClocks, setLate, setRight,
              meanToSet);
  const bool tooMany = o.maxAtClocks >= 0 && falseClocks > o.maxAtClocks;
  if (o.maxAtClocks >= 0) {
    std::printf("\nfalse decodes at the clocks: %ld, allowed %ld%s\n", falseClocks, o.maxAtClocks,
                tooMany                       ? ": TOO MANY"
                : falseClocks < o.maxAtClocks ? " (fewer: lower the recorded figure)"
                                              : "");
  }
  const bool failed = crashes > 0 || hangs > 0 || tooMany;
  std::printf("\nsoak %s\n", failed ? "FAILED" : "passed");
  return failed ? 1 : 0;
}

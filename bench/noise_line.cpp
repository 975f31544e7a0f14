#include "noise_line.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "dcf77_signal.h"
#include "noise_signal.h"
#include "platform/line_tokens.h"

namespace {

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
constexpr double kPi = 3.14159265358979323846;

// xoshiro256**: the generator draws two numbers for every millisecond of a
// day of noise, so it must be cheap.
struct Random {
  std::uint64_t s[4];
  explicit Random(std::uint64_t seed) {
    for (std::uint64_t &word : s) {
      seed += 0x9e3779b97f4a7c15ull;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
      word = z ^ (z >> 31);
    }
  }
  static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t operator()() {
    const std::uint64_t result = Rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = Rotl(s[3], 45);
    return result;
  }
  double Uniform() { return static_cast<double>((*this)() >> 11) * 0x1.0p-53; }
  bool Chance(double p) { return Uniform() < p; }
  double Between(double low, double high) { return low + (high - low) * Uniform(); }
  double Normal() {
    const double u = 1.0 - Uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2 * kPi * Uniform());
  }
  double Exponential(double mean) { return -mean * std::log(1.0 - Uniform()); }
  // For the library's own distributions.
  using result_type = std::uint64_t;
  static constexpr std::uint64_t min() { return 0; }
  static constexpr std::uint64_t max() { return ~0ull; }
};

struct Pulse {
  std::int64_t startUs = kNever; // kNever: none to come
  std::int64_t endUs = kNever;
};

enum class OutageKind : std::uint8_t { FlatActive, FlatIdle, Random };

struct Outage {
  std::int64_t fromUs = 0;
  std::int64_t toUs = 0;
  OutageKind kind = OutageKind::Random;
};

} // namespace

struct NoiseLine::State {
  NoiseModel model;
  Random rng;
  std::mt19937_64 telegramRng;
  LineTruth truth;
  std::int64_t bins = 0; // 1 ms bins in the file
  std::int64_t bin = 0;  // the next one
  bool done = false;
  // The token being made.
  bool level = false;
  std::int64_t levelUs = 0;
  // The transmitter: the next second to send, and the next pulse.
  double rate = 1;              // reader µs per true µs
  double firstSecondTrueUs = 0; // the first whole second's true start
  std::int64_t secondIndex = 0; // seconds sent so far
  std::int32_t minute = 0;      // UTC minute of the next second
  std::int16_t second = 0;      // its number
  std::int16_t minuteLength = 60;
  Telegram telegram{};
  int leapYear = 0, leapMonth = 0;
  Pulse pulse; // the first pulse not yet over
  // Mains spikes: the union of bursts under way, and the next half cycle.
  double halfCycleUs = 10000;
  double nextHalfCycleUs = 0;
  Pulse spike;
  // Random-telegraph noise.
  bool telegraphLevel = false;
  std::int64_t telegraphChangeUs = kNever;
  // Outages, and the first one not yet over.
  std::vector<Outage> outages;
  std::size_t outage = 0;

  State(const NoiseModel &m, std::uint64_t seed)
      : model(m), rng(seed), telegramRng(seed ^ 0x5eed) {}

  std::int64_t ReaderUs(double trueUs) const { return std::llround(trueUs * rate); }

  void StartMinute() {
    DcfMinute announced = LegalMinuteOfUtc(minute + 1);
    if (leapYear != 0) {
      announced = WithLeapSecond(announced, leapYear, leapMonth);
    }
    telegram = Encode(announced, telegramRng);
    minuteLength = telegram[59] != NoPulse ? 61 : 60;
  }

  bool InOutageAt(std::int64_t us) {
    while (outage < outages.size() && outages[outage].toUs <= us) {
      ++outage;
    }
    return outage < outages.size() && outages[outage].fromUs <= us;
  }

  // Sends seconds until one with a pulse: its pulse becomes the next one.
  void NextPulse() {
    pulse = Pulse{};
    while (true) {
      const double trueStart = firstSecondTrueUs + 1e6 * static_cast<double>(secondIndex);
      const std::int64_t startUs = ReaderUs(trueStart);
      if (startUs >= truth.lengthUs) {
        return;
      }
      TrueSecond s;
      s.startUs = startUs;
      s.minute = minute;
      s.second = second;
      const int bit = second < 60 ? telegram[static_cast<std::size_t>(second)] : NoPulse;
      s.pulse = bit != NoPulse;
      s.clear = !OutageCovers(startUs);
      truth.seconds.push_back(s);
      ++secondIndex;
      if (++second == minuteLength) {
        second = 0;
        ++minute;
        StartMinute();
      }
      if (s.pulse) {
        const double lengthUs = bit != 0 ? 200'000 : 100'000;
        double start = static_cast<double>(startUs);
        double end = static_cast<double>(ReaderUs(trueStart + lengthUs));
        if (model.jitterMs > 0) {
          start += model.jitterMs * 1000 * rng.Normal();
          end += model.jitterMs * 1000 * rng.Normal();
        }
        pulse.startUs = std::max<std::int64_t>(std::llround(start), 0);
        pulse.endUs = std::max<std::int64_t>(std::llround(end), pulse.startUs + 1000);
        return;
      }
    }
  }

  // Whether an outage covers `us` (seconds are sent ahead of the bins, so
  // this does not move the cursor).
  bool OutageCovers(std::int64_t us) const {
    for (std::size_t i = outage; i < outages.size() && outages[i].fromUs <= us; ++i) {
      if (us < outages[i].toUs) {
        return true;
      }
    }
    return false;
  }

  // The next burst: the union of the bursts of consecutive half cycles
  // that overlap.
  void NextSpike() {
    spike = Pulse{};
    const double p = model.spikesPerS / 100.0;
    while (nextHalfCycleUs < static_cast<double>(truth.lengthUs)) {
      const double at = nextHalfCycleUs;
      if (spike.startUs != kNever && std::llround(at) > spike.endUs) {
        return; // this half cycle may start the burst after
      }
      nextHalfCycleUs += halfCycleUs;
      if (!rng.Chance(p)) {
        continue;
      }
      const std::int64_t from = std::llround(at);
      const std::int64_t to = std::llround(at + model.spikeMs * 1000);
      if (spike.startUs == kNever) {
        spike = Pulse{from, to};
      } else {
        spike.endUs = std::max(spike.endUs, to);
      }
    }
  }

  // The level without the sampling noise at `us`, and where it next changes.
  bool CleanLevel(std::int64_t us, std::int64_t *change) {
    bool base = false;
    std::int64_t next = kNever;
    if (model.signal) {
      while (us >= pulse.endUs && pulse.endUs != kNever) {
        NextPulse();
      }
      base = us >= pulse.startUs && us < pulse.endUs;
      next = us < pulse.startUs ? pulse.startUs : pulse.endUs;
    } else if (model.telegraphMs > 0) {
      while (us >= telegraphChangeUs) {
        telegraphLevel = !telegraphLevel;
        telegraphChangeUs +=
            std::max<std::int64_t>(std::llround(rng.Exponential(model.telegraphMs * 1000)), 1);
      }
      base = telegraphLevel;
      next = telegraphChangeUs;
    }
    if (model.spikesPerS > 0) {
      while (us >= spike.endUs && spike.endUs != kNever) {
        NextSpike();
      }
      const bool inSpike = us >= spike.startUs && us < spike.endUs;
      base = base != inSpike;
      next = std::min(next, inSpike ? spike.endUs : spike.startUs);
    }
    *change = next;
    return base;
  }

  void Emit(bool active, std::int64_t us, char *out, std::size_t &used) {
    if (active == level) {
      levelUs += us;
      return;
    }
    if (levelUs > 0) {
      used += FormatLineToken(level ? 0xdf : 0xff, levelUs, out + used);
    }
    level = active;
    levelUs = us;
  }

  void Bin(char *out, std::size_t &used) {
    const std::int64_t from = bin * 1000;
    const std::int64_t to = from + 1000;
    ++bin;
    if (InOutageAt(from)) {
      const OutageKind kind = outages[outage].kind;
      Emit(kind == OutageKind::Random ? (rng() >> 63) != 0 : kind == OutageKind::FlatActive, 1000,
           out, used);
      return;
    }
    double perMille = model.randomPerMille;
    if (model.fadePeakPerMille > 0) {
      perMille = model.fadePeakPerMille *
                 (1 - std::cos(2 * kPi * static_cast<double>(from) / (model.fadePeriodS * 1e6))) /
                 2;
    }
    if (perMille > 0 && rng.Uniform() * 1000 < perMille) {
      Emit((rng() >> 63) != 0, 1000, out, used);
      return;
    }
    std::int64_t change = 0;
    if (model.idleReadActive > 0 || model.activeReadIdle > 0) {
      const bool clean = CleanLevel(from, &change);
      if (rng.Chance(clean ? model.activeReadIdle : model.idleReadActive)) {
        Emit(!clean, 1000, out, used);
        return;
      }
    }
    for (std::int64_t at = from; at < to;) {
      const bool active = CleanLevel(at, &change);
      const std::int64_t until = std::min(change, to);
      Emit(active, until - at, out, used);
      at = until;
    }
  }
};

NoiseLine::NoiseLine(const NoiseModel &model, std::uint64_t seed) : state_(new State(model, seed)) {
  State &s = *state_;
  Random &rng = s.rng;
  s.bins = std::llround(model.hours * 3600 * 1000);
  s.truth.lengthUs = s.bins * 1000;
  s.rate = 1 + model.ppm * 1e-6;
  s.level = model.flat == 0; // the level of the first token: idle but for flat 0
  if (model.outages) {
    bool inOutage = model.startInOutage;
    for (double at = 0; at < static_cast<double>(s.truth.lengthUs);) {
      const double length = inOutage ? rng.Between(model.outageMinS, model.outageMaxS)
                                     : rng.Between(model.clearMinS, model.clearMaxS);
      const std::int64_t from = std::llround(at / 1000) * 1000;
      const std::int64_t to = std::llround((at + length * 1e6) / 1000) * 1000;
      if (inOutage && to > from) {
        const OutageKind kinds[] = {OutageKind::FlatActive, OutageKind::FlatIdle,
                                    OutageKind::Random};
        s.outages.push_back({from, std::min(to, s.truth.lengthUs), kinds[rng() % 3]});
        s.truth.outages.push_back({from, std::min(to, s.truth.lengthUs)});
      }
      at += length * 1e6;
      inOutage = !inOutage;
    }
  }
  if (model.signal) {
    // A random minute of 1980 to 2078, or one 45 to 75 minutes before the
    // event; the file starts inside a second of a random second number.
    const int year = std::uniform_int_distribution<int>(1981, 2078)(rng);
    std::int32_t start = 0;
    switch (model.event) {
    case LineEvent::None:
      start = UtcMinute(year, 1, 1, 0, 0) +
              std::uniform_int_distribution<std::int32_t>(0, 364 * 1440)(rng);
      break;
    case LineEvent::LeapSecond:
      s.leapYear = year;
      s.leapMonth = rng() % 2 != 0 ? 6 : 12;
      start = UtcMinute(year, s.leapMonth, s.leapMonth == 6 ? 30 : 31, 23, 59);
      break;
    case LineEvent::SummerStarts:
      start = ZoneChange(year, 3);
      break;
    case LineEvent::SummerEnds:
      start = ZoneChange(year, 10);
      break;
    case LineEvent::NewYear:
      start = UtcMinute(year, 12, 31, 23, 0);
      break;
    }
    if (model.event != LineEvent::None) {
      start -= std::uniform_int_distribution<std::int32_t>(45, 75)(rng);
    }
    s.minute = start;
    s.StartMinute();
    s.second = static_cast<std::int16_t>(rng() % 60);
    s.firstSecondTrueUs = rng.Between(0, 1e6);
    s.NextPulse();
  }
  if (model.spikesPerS > 0) {
    // The mains runs a little off 50 Hz, locked to nothing the signal knows.
    s.halfCycleUs = 10000 * s.rate / (1 + rng.Between(-2e-4, 2e-4));
    s.nextHalfCycleUs = rng.Between(0, s.halfCycleUs);
    s.NextSpike();
  }
  if (model.telegraphMs > 0) {
    s.telegraphChangeUs = std::llround(rng.Exponential(model.telegraphMs * 1000));
  }
}

NoiseLine::~NoiseLine() {
  delete state_;
}

std::size_t NoiseLine::Next(char *out, std::size_t room) {
  State &s = *state_;
  std::size_t used = 0;
  if (s.done) {
    return 0;
  }
  if (s.model.flat >= 0) {
    used = FormatLineToken(s.model.flat == 0 ? 0xdf : 0xff, s.truth.lengthUs, out);
    s.done = true;
    return used;
  }
  // Room for the tokens of one bin: a few edges at most.
  while (s.bin < s.bins && used + 8 * kLineTokenTextMax < room) {
    s.Bin(out, used);
  }
  if (s.bin == s.bins) {
    used += FormatLineToken(s.level ? 0xdf : 0xff, s.levelUs, out + used);
    // The seconds after the last pulse the bins needed (an outage to the
    // end): the truth reaches the file's end, so that every sample has its
    // second.
    if (s.model.signal) {
      std::size_t had = 0;
      do {
        had = s.truth.seconds.size();
        s.NextPulse();
      } while (s.truth.seconds.size() != had);
    }
    s.done = true;
  }
  return used;
}

const LineTruth &NoiseLine::Truth() const {
  return state_->truth;
}

long NearestSecond(const LineTruth &truth, std::int64_t us) {
  const std::vector<TrueSecond> &v = truth.seconds;
  if (v.empty()) {
    return -1;
  }
  const auto after = std::lower_bound(
      v.begin(), v.end(), us, [](const TrueSecond &s, std::int64_t t) { return s.startUs < t; });
  if (after == v.begin()) {
    return 0;
  }
  if (after == v.end() || us - (after - 1)->startUs < after->startUs - us) {
    return static_cast<long>(after - 1 - v.begin());
  }
  return static_cast<long>(after - v.begin());
}

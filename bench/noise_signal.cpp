/*
 * Builds a random DCF77 line signal, spoils it in chosen ways and records what was sent and what
 * was done to each second. RunSeed gives a run its seed, Choose draws the impairments from a
 * generator started with it, and MakeSignal draws the signal from the same generator. Adding,
 * removing or reordering a draw therefore changes what a given seed produces. TelegramEndingNear
 * later maps an instant on the line back to its telegram.
 */
#include "noise_signal.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

#include "platform/civil_calendar.h"

Telegram Encode(const DcfMinute &m, std::mt19937_64 &rng) {
  Telegram t = EncodeTelegram(m);
  for (int i = 1; i <= 14; ++i) {
    t[i] = static_cast<int>(rng() & 1u);
  }
  return t;
}

// ---- Impairments ----------------------------------------------------------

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
  // Each part begins with a space, so callers can append the text directly after a colon.
  return text.empty() ? " clean" : text;
}

int TelegramEndingNear(const Signal &s, std::int64_t ms, std::int64_t &afterMark) {
  // Telegram j ends at (j + 1) * 60000 on the scale that starts with the first telegram; the 30000
  // rounds to the nearest mark. With leadMs 20000 and ms 41000, 91000 / 60000 - 1 gives j = 0 and
  // afterMark = 1000.
  const std::int64_t j = (ms + s.leadMs + 30000) / 60000 - 1;
  afterMark = ms + s.leadMs - (j + 1) * 60000;
  return j >= 0 && j < static_cast<std::int64_t>(s.minutes.size()) ? static_cast<int>(j) : -1;
}

Signal MakeSignal(int minutes, const Impairments &imp, std::mt19937_64 &rng) {
  Signal s;
  std::uniform_int_distribution<int> year(1980, 2078), month(1, 12), hour(0, 23), minute(0, 59);
  // Drawn one by one, because the evaluation order of function arguments is unspecified and would
  // make a seed's date depend on the compiler.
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
    // Telegram 0 begins leadMs before the line does, so its early pulses can lie wholly or partly
    // below 0.
    from = std::clamp(from, 0, lengthMs);
    to = std::clamp(to, 0, lengthMs);
    for (int i = from; i < to; ++i) {
      active[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    }
  };
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  // The distribution needs a positive deviation; the 1.0 is a filler that is never drawn from.
  std::normal_distribution<double> jitter(0.0, imp.jitterMs > 0 ? imp.jitterMs : 1.0);

  // One telegram more than fits, so that the line ends in a whole minute.
  for (int j = 0; j * 60000 - s.leadMs < lengthMs; ++j) {
    s.minutes.push_back(m);
    s.telegrams.push_back(Encode(m, rng));
    s.seconds.emplace_back();
    const int begin = j * 60000 - s.leadMs;
    // Second 59 carries no pulse, which is how a receiver finds the minute mark; its record keeps
    // bit 0 and pulseMs 0.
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
        // Both edges move on their own: shifts of +5 at the start and -3 at the end turn 100 ms
        // into 92.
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
    // At most one spike starts in each second of the line. This must follow the pulses, since mark
    // would overwrite the flipped milliseconds.
    for (int sec = 0; sec < lengthMs / 1000; ++sec) {
      if (chance(rng) >= imp.spikeShare) {
        continue;
      }
      const int at = sec * 1000 + std::uniform_int_distribution<int>(0, 999)(rng);
      // Needs spikeMaxMs of at least 1 whenever spikeShare is above 0.
      const int len = std::uniform_int_distribution<int>(1, imp.spikeMaxMs)(rng);
      for (int i = at; i < std::min(at + len, lengthMs); ++i) {
        active[static_cast<std::size_t>(i)] ^= 1;
      }
      // Telegram seconds are offset from line seconds by leadMs: a spike at 45300 with leadMs
      // 20500 counts for telegram 1, second 5.
      const int j = (at + s.leadMs) / 60000;
      const int second = (at + s.leadMs) / 1000 % 60;
      if (j < static_cast<int>(s.seconds.size())) {
        ++s.seconds[static_cast<std::size_t>(j)][static_cast<std::size_t>(second)].spikes;
      }
    }
  }
  // Comes last, so that the stuck level overrides pulses and spikes alike.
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
  // Writes each run of equal level as one entry: 100 ms of pulse and 900 ms of gap become
  // "df:100ms ff:900ms".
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
  s.active = std::move(active);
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
    // May reach past the end of the line; MakeSignal cuts it off there.
    i.stuckForMs = std::uniform_int_distribution<int>(1000, 150000)(rng);
  }
  return i;
}

std::uint64_t RunSeed(std::uint64_t seed, std::uint64_t index) {
  // splitmix64 of the pair: neighbouring runs get unrelated signals.
  std::uint64_t z = seed * 0x9e3779b97f4a7c15ull + index + 1;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

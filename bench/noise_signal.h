// The noise soak's signal: DCF77 minutes from the tests' encoder with seeded
// random impairments (pulse-length jitter, lost pulses, short spikes, bit
// errors, a line stuck high or low), as a line file for the simulated PC and
// as the line's level millisecond by millisecond. One generator for every
// soak: lwclk.exe's on the simulated PC and lwclkd's verifier.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dcf77_signal.h"

// The telegram sent during the minute before `m`. The weather bits 1 to 14
// are random, as on the air they look random to a receiver.
Telegram Encode(const DcfMinute &m, std::mt19937_64 &rng);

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
inline const char *const kKindNames[kKinds] = {"jitter", "lost pulses", "spikes", "bit errors",
                                               "stuck line"};

bool Has(const Impairments &i, int kind);
std::string Describe(const Impairments &i);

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
  std::vector<std::uint8_t> active; // the line millisecond by millisecond: 1 during a pulse
};

// The telegram whose minute mark lies nearest to virtual `ms`, or -1; and
// how far after that mark `ms` lies.
// The telegram whose minute mark lies nearest to virtual `ms`, or -1; and
// how far after that mark `ms` lies.
int TelegramEndingNear(const Signal &s, std::int64_t ms, std::int64_t &afterMark);

// `minutes` of signal with the impairments `imp`, from a random minute of
// 1980 to 2078 (summer time from April to September).
Signal MakeSignal(int minutes, const Impairments &imp, std::mt19937_64 &rng);

// Impairments for a run of `lengthMs`: each kind on its own, mostly mild,
// now and then severe.
Impairments Choose(std::mt19937_64 &rng, int lengthMs);

// The seed of run `index` of a soak seeded `seed`.
std::uint64_t RunSeed(std::uint64_t seed, std::uint64_t index);

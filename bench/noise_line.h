// The noise benchmark's receiver lines, made as they are read: DCF77 from
// the tests' own encoder, read by a receiver whose output is impaired by a
// noise model, as line-file text in pieces (a day of 1 ms noise is some
// 400 MB, never held whole), and the truth the generator knows: every
// transmitted second's UTC label and the instant it truly began on the
// reader's clock.
//
// The line is a series of 1 ms bins on the reader's clock. A bin the noise
// leaves alone carries the signal's own edges to the microsecond; a bin it
// replaces holds one level throughout (the model of the decoder library the
// benchmark compares with: each 1 ms sample replaced by a random level with
// probability R/1000).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class LineEvent : std::uint8_t { None, LeapSecond, SummerStarts, SummerEnds, NewYear };

struct NoiseModel {
  double hours = 1;
  // The transmitter: none for pure noise or a flat line.
  bool signal = true;
  LineEvent event = LineEvent::None; // placed 45 to 75 min after the start
  double ppm = 0;                    // the reader's clock runs this much fast
  double jitterMs = 0;               // standard deviation of each edge
  // Each bin replaced by a random level with probability R/1000; with a
  // fade, R swings from 0 to fadePeak and back over fadePeriodS.
  int randomPerMille = 0;
  int fadePeakPerMille = 0;
  double fadePeriodS = 0;
  // A demodulator's bias: an idle bin read active with this probability,
  // an active one read idle with that.
  double idleReadActive = 0;
  double activeReadIdle = 0;
  // Mains-locked spike bursts: at each half cycle of the 50 Hz mains, with
  // probability spikesPerS / 100, a burst of spikeMs inverts the line.
  double spikesPerS = 0;
  double spikeMs = 0;
  // Random-telegraph noise in place of a signal: the level changes after
  // exponentially distributed holds of this mean (0: none).
  double telegraphMs = 0;
  // Outages (flat active, flat idle or random levels, chosen for each)
  // alternating with undisturbed stretches.
  bool outages = false;
  double outageMinS = 0, outageMaxS = 0;
  double clearMinS = 0, clearMaxS = 0;
  bool startInOutage = false;
  // The whole line one level: -1 none, 0 the bit reads 0 (df: a pulse on
  // the default hook-up), 1 it reads 1 (ff: idle).
  int flat = -1;
};

// One transmitted second.
struct TrueSecond {
  std::int64_t startUs = 0; // its true start on the reader's clock, from the file's start
  std::int32_t minute = 0;  // UTC minutes since 1970
  std::int16_t second = 0;  // 0 to 59, 60 in a leap second
  bool pulse = false;       // the transmitter sent a pulse (all but second 59, or 60)
  bool clear = false;       // sent outside an outage
};

struct OutageSpan {
  std::int64_t fromUs = 0;
  std::int64_t toUs = 0;
};

struct LineTruth {
  std::vector<TrueSecond> seconds; // in order
  std::vector<OutageSpan> outages;
  std::int64_t lengthUs = 0;
};

class NoiseLine {
public:
  NoiseLine(const NoiseModel &model, std::uint64_t seed);
  ~NoiseLine();
  NoiseLine(const NoiseLine &) = delete;
  NoiseLine &operator=(const NoiseLine &) = delete;

  // The next piece of the file's text, at most `room` bytes (room >= 4096);
  // 0 once the file is complete. The truth grows as the text does.
  std::size_t Next(char *out, std::size_t room);

  const LineTruth &Truth() const;

  struct State;

private:
  State *state_;
};

// The second of `truth` nearest to `us`, or -1 when it has none.
long NearestSecond(const LineTruth &truth, std::int64_t us);

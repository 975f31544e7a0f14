// Whether the DCF77 signal is there at all around a second. A second's
// contrast (its mark window's level less its idle window's) is some D where
// the signal is, and 0 where the line is flat or random levels. Each second
// gives the log-likelihood ratio of the two, small under heavy noise; a
// window of as many seconds as it takes to be sure (2 to 120 before the
// second, 2 after it, the second itself left out) decides for the second.
// A second the window finds absent, or one that is flat, is an erasure:
// evidence of nothing, never a minute mark.
#pragma once

#include <cstdint>

#include "lwclkd/soft_bits.h"

inline constexpr int kPresenceRing = 256;
inline constexpr int kPresenceAhead = 0;

struct Presence {
  float llr[kPresenceRing] = {};
  bool flat[kPresenceRing] = {};
  std::int64_t newest = -1; // the last second noted, by grid index
  std::int64_t first = 0;   // the first second noted since the start
  std::int16_t window = 2;  // seconds before the second that judge it
};

// Second `index` (the next after the last noted) with its contrast and the
// statistics of a present signal's contrast (`contrast`, its spread
// `sigma` per second).
void NotePresence(Presence &p, std::int64_t index, const SecondStats &s, double contrast,
                  double sigma);

// Whether second `index` is present: judged once kPresenceAhead seconds
// after it are noted. False for a flat second.
bool IsPresent(const Presence &p, std::int64_t index);

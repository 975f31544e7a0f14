// The minute's position: which second of the grid is second 59, whose mark
// is missing, accumulated over minutes. Every position is scored by the
// log-likelihood that its second has no mark and every other second one,
// that the second after it is a 0 bit (bit 0) and the one 21 after it a 1
// (bit 20); the position is decided only when it leads the other 59 by a
// clear margin: ln 59 + ln 10^9, so that a wrong position reaches it with
// a chance below 10^-9.
#pragma once

#include <cstdint>

#include "lwclkd/second_history.h"

inline constexpr double kPositionMargin = 24.8; // ln 59 + 9 ln 10

struct MinutePosition {
  bool decided = false;
  std::int16_t position = 0; // grid index mod 60 of second 59
  std::int16_t leader = 0;   // the best position now, decided or not
  double margin = 0;         // the leader's lead over the runner-up
};

// Judges the position over the history's seconds from `from` on.
void JudgePosition(MinutePosition &p, const SecondHistory &h, const LevelModel &m,
                   std::int64_t from);

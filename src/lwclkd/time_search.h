// The time by maximum likelihood over many minutes. A hypothesis names the
// UTC minute of the newest telegram (the date anywhere in the telegram's
// century, the hour, the minute) and the zone; each minute of the history
// before it is predicted from it (minute by minute, with the change to and
// from summer time by the German rule and A1 in the hour before it, the
// new year, the months' lengths), and its score is the sum of the soft bits
// it predicts as 1. The weather and call bits (1 to 15) and the leap
// second's bit (19) carry no prediction; bits 0 and 20 are the same for
// every hypothesis.
//
// A hypothesis whose zone the rule does not give its date (the zone bits
// say CET in summer or CEST in winter: the rule was changed) stays possible
// and starts `offRulePenalty` behind.
//
// The fields' structure keeps the search cheap: the minute and hour fields
// depend only on the time of day, the date's fields only on the date, so
// every time of day is scored once (1440 times the history), every date
// once (36 525 of them), and only the pairs that a history across midnight
// couples are scored together, where a bound says they could matter.
#pragma once

#include <cstdint>

#include "lwclkd/telegram_prediction.h"

inline constexpr int kMinuteBits = 59; // seconds 0..58 of a minute carry a bit

struct SearchMinute {
  float llr[kMinuteBits] = {}; // ln p(1)/p(0) per second; 0: nothing known
};

struct Hypothesis {
  std::int32_t utc = 0; // the UTC minute the newest telegram names
  ZoneCourse course;
  double score = 0;
};

// How many of the best hypotheses the search keeps, each naming another
// UTC minute.
inline constexpr int kNearest = 32;

struct SearchResult {
  bool any = false;
  // The best kNearest, best first: near[0] is `best`, near[1] `second`.
  int nearest = 0;
  Hypothesis near[kNearest];
  Hypothesis best;
  Hypothesis second;     // the best that names another UTC minute
  double margin = 0;     // best.score - second.score
  std::int64_t work = 0; // the field look-ups it made, for the figures
};

// Every hypothesis over `count` minutes (oldest first, at most kMostMinutes).
inline constexpr int kMostMinutes = 240;
SearchResult SearchTime(const SearchMinute *minutes, int count, double offRulePenalty);

// The telegram hypothesis `h` predicts for the minute `back` minutes before
// the newest one.
TelegramFields PredictedFields(const Hypothesis &h, int back);

// The score that one minute alone gives `h` (its minute `back` before the
// newest): the evidence of a later minute for or against it.
double MinuteScoreOf(const Hypothesis &h, const SearchMinute &m, int back);

// ln of the sum over every hypothesis of e^(its score), the same
// hypotheses as SearchTime weighs (without the off-rule start), for the
// union bound over them: with soft bits set to ln M where the best
// hypothesis has a 0 and -ln M where it has a 1, the sum is that of
// M^(bits in which each differs from it).
double LogSumOverHypotheses(const SearchMinute *minutes, int count);

// The lock: which UTC second each second of the grid is. It is taken only
// where the time search's best hypothesis leads the runner-up by
// kTimeMargin and that lead does not rest on one minute alone (the bits of
// another minute agree with its prediction where it differs from each
// close rival); it is judged again every minute. Once locked, every second is
// labelled by counting from the lock, never from the telegram it is part
// of; a hypothesis that leads the lock by the margin over the whole history
// moves it, and one that leads it by the margin over the last minutes
// alone (a contradiction) holds the samples until it fades, or, after four
// minutes that each favour it, ends the lock and starts the history anew
// at the minutes that contradict.
//
// The margin: a wrong hypothesis h reaches a lead of L over the true one
// T with probability at most e^-L (the likelihood ratio of h to T has
// expectation 1 under T: Markov's inequality; by Ville's, even over all the
// minutes to come). Over the N = 36 525 days x 1440 minutes x 2 zones =
// 1.05e8 hypotheses that is N e^-L, below 10^-9 for L >= ln N + 9 ln 10 =
// 39.2.
//
// Leap seconds: after a month-end minute the samples are held until the
// minutes after it decide between 60 and 61 seconds by e^20.7 to one,
// unless its second 59 carried a pulse and an insertion was announced.
#pragma once

#include <cstdint>

#include "lwclkd/leap_second.h"
#include "lwclkd/minute_position.h"
#include "lwclkd/second_history.h"
#include "lwclkd/time_search.h"
#include "lwclkd/utc_second.h"

inline constexpr double kTimeMargin = 39.2;
// ln 10^9: below this no margin is ever enough.
inline constexpr double kUnlikely = 20.72;
// The zone the rule does not give: 1000 to one against before any bit.
inline constexpr double kOffRulePenalty = 6.9;
// One of two countings of a minute: ln 10^9.
inline constexpr double kCountMargin = 20.7;
// The lock ends after this many seconds without any sign of the signal.
inline constexpr std::int64_t kLockLifeSeconds = 600;

enum class LockEvent : std::uint8_t {
  None,
  Locked,       // a lock begins
  Moved,        // another time leads the lock over the whole history
  Contradicted, // the last minutes favour another time: samples held
  Resumed,      // the contradiction faded
  Dropped,      // it lasted: the lock ends, the history starts anew
  Lost,         // no signal for kLockLifeSeconds
  Counted,      // the minute after a month-end minute confirmed its length
};

struct TimeLock {
  bool locked = false;
  // Grid second zeroIndex is second 0 of UTC minute zeroMinute, which
  // lasts zeroLength seconds (61 where a leap second ends it).
  std::int64_t zeroIndex = 0;
  std::int32_t zeroMinute = 0;
  std::int16_t zeroLength = 60;
  ZoneCourse course;
  // The history the search reads begins at this grid second (a minute's
  // second 0); before a lock it is the position stage's.
  std::int64_t historyFrom = 0;
  // The last search, and the margin the union bound asked of it.
  SearchResult last;
  double needed = kTimeMargin;
  std::int64_t neededFor = -1; // the minute (its second 0) it was asked for
  std::int16_t minutesSearched = 0;
  // A contradiction of the lock.
  bool contradicted = false;
  std::int32_t contradicting = 0; // the UTC minute it gives the newest minute's second 0
  std::int16_t contradictingMinutes = 0;
  // The minute whose bits the model learns at the next minute's end.
  std::int64_t learnZero = -1;
  std::uint64_t learnAgainst = 0; // its bits clearly against the lock
  Hypothesis learnHyp;
  // Leap seconds.
  LeapWatch leap;
  std::int32_t leapNoted = -1; // the last minute whose bit 19 it took
  bool hold = false;
  std::int64_t holdFrom = 0;    // second 59 of the month-end minute
  std::int32_t holdMinute = 0;  // the month-end minute
  std::int16_t holdGuess = 60;  // the length counted on with meanwhile
  std::int32_t longMinute = -1; // the last minute counted with 61 seconds
  double countEvidence = 0;     // ln p(61 s) / p(60 s) from the seconds after it
  std::int64_t countedTo = 0;   // the seconds it has taken in
  std::int64_t lastPresent = 0; // the newest second with the signal present
  std::int64_t work = 0;        // the searches' look-ups, for the figures
};

// The label of grid second `index`; false without a lock (or before its
// first minute).
bool LabelOf(const TimeLock &lock, std::int64_t index, UtcSecond *label);

// Whether a second of the labelling carries a pulse: 0 to 58, and 59 in a
// minute with a leap second.
bool IsPulseSecond(const TimeLock &lock, const UtcSecond &s);

// 1 while an insertion is announced for the month-end minute at or after
// the label's minute.
std::int16_t LeapFlagOf(const TimeLock &lock, const UtcSecond &s);

// Second `index` has been read into the history: the lock counts on (its
// minute ends; a month-end minute's length is decided or confirmed), and
// at the field groups' ends of each minute the time is judged.
LockEvent NoteSecond(TimeLock &lock, const SecondHistory &h, const MinutePosition &position,
                     LevelModel &model, std::int64_t index);

// Drops the lock and everything judged (after a suspend, a start over).
void DropLock(TimeLock &lock, std::int64_t historyFrom);

// Leap seconds as DCF77 announces them: bit 19 in the telegrams of the hour
// before, and a 61-second minute, 23:59 UTC on the last day of a month,
// whose extra second 60 carries no pulse. The announcement is taken from
// the verified minutes of that hour only, by a clear majority; where they
// say too little, the lock holds its samples after that minute until a
// minute confirms its count.
#pragma once

#include <cstdint>

#include "lwclkd/leap_second.h"

namespace legacy {

// Minutes since 1970-01-01 00:00 UTC, as UtcMinuteOf counts them. The
// month-end minutes are lwclkd's own calendar.
using ::IsMonthEndMinute;
using ::NextMonthEnd;

struct LeapWatch {
  std::int32_t monthEnd = -1; // the month-end minute the counts below are for
  std::int16_t announced = 0; // verified telegrams of the hour before it with bit 19
  std::int16_t silent = 0;    // and without
};

// A verified telegram that names UTC minute `named` (it was sent during
// the minute before) with its bit 19.
void NoteVerifiedTelegram(LeapWatch &w, std::int32_t named, std::int16_t bit19);

enum class LeapVerdict : std::uint8_t {
  None,   // no leap second: a minute of 60 seconds
  Insert, // a second inserted: 61 seconds
  Unsure, // too few verified telegrams of the hour, or they disagree
};

// For month-end minute `monthEnd`: at least two verified telegrams of its
// hour, and twice as many of them one way as the other.
LeapVerdict LeapAt(const LeapWatch &w, std::int32_t monthEnd);

// Whether an insertion at the end of `monthEnd` is announced, for the
// samples' leap field while minutes before it are labelled.
bool InsertionAnnounced(const LeapWatch &w, std::int32_t monthEnd);

} // namespace legacy

// Leap seconds as DCF77 announces them: bit 19 in the telegrams of the hour
// before, and a 61-second minute, 23:59 UTC on the last day of a month,
// whose second 59 carries a pulse (a 0 bit) and whose extra second 60 has
// none. Bit 19 has no parity: the announcement is the sum of its soft bits
// over the hour's minutes, decided only when it is clear either way.
#pragma once

#include <cstdint>

// Minutes since 1970-01-01 00:00 UTC, as UtcMinuteOf counts them.

// 23:59 UTC on the last day of a month: the only minutes a leap second can
// end (most are at the end of June or December).
bool IsMonthEndMinute(std::int32_t utcMinute);

// The next month-end minute at or after `utcMinute`.
std::int32_t NextMonthEnd(std::int32_t utcMinute);

struct LeapWatch {
  std::int32_t monthEnd = -1; // the month-end minute the evidence is for
  double evidence = 0;        // bit 19's soft bits summed over the hour's minutes
  std::int16_t minutes = 0;   // minutes that gave some
};

// The soft bit 19 of the telegram sent during UTC minute `sent`.
void NoteBit19(LeapWatch &w, std::int32_t sent, double llr);

enum class LeapVerdict : std::uint8_t {
  None,   // no leap second: a minute of 60 seconds
  Insert, // a second inserted: 61 seconds
  Unsure, // too little evidence either way
};

// For month-end minute `monthEnd`: clear when the minutes of its hour give
// evidence e^7 to one either way.
LeapVerdict LeapAt(const LeapWatch &w, std::int32_t monthEnd);

// Whether an insertion at the end of `monthEnd` is announced, for the
// samples' leap field while minutes before it are labelled.
bool InsertionAnnounced(const LeapWatch &w, std::int32_t monthEnd);

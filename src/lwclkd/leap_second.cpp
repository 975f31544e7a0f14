/*
 * Sums the soft bit 19 of one hour's telegrams into a LeapWatch and turns the sum into a verdict.
 * NoteBit19 ties the evidence to one month-end minute and starts afresh when that minute changes;
 * LeapAt is Unsure when asked about a different one.
 */
#include "lwclkd/leap_second.h"

#include "platform/civil_calendar.h"

namespace {

constexpr double kClearEvidence = 7.0;

} // namespace

bool IsMonthEndMinute(std::int32_t utcMinute) {
  if (utcMinute < 0 || utcMinute % 1440 != 1439) {
    return false;
  }
  const CivilTime date = CivilFromDays(utcMinute / 1440);
  return date.day == DaysInMonth(date.year, date.month);
}

std::int32_t NextMonthEnd(std::int32_t utcMinute) {
  const std::int32_t day = utcMinute / 1440;
  const CivilTime date = CivilFromDays(day);
  const std::int32_t last =
      DaysFromCivil(date.year, date.month, DaysInMonth(date.year, date.month));
  // Minute 1439 of the month's last day: day 30, 1970-01-31, gives 30 * 1440 + 1439 = 44639.
  return last * 1440 + 1439;
}

void NoteBit19(LeapWatch &w, std::int32_t sent, double llr) {
  if (sent < 0 || llr == 0) {
    return;
  }
  // The hour before a leap second: the 60 minutes up to and including the
  // month-end minute.
  const std::int32_t monthEnd = NextMonthEnd(sent);
  // A distance of 59 is 23:00 UTC and 0 is 23:59 itself, so 60 minutes pass.
  if (monthEnd - sent > 59) {
    return;
  }
  if (monthEnd != w.monthEnd) {
    w = LeapWatch{};
    w.monthEnd = monthEnd;
  }
  w.evidence += llr;
  if (w.minutes < 60) {
    ++w.minutes;
  }
}

LeapVerdict LeapAt(const LeapWatch &w, std::int32_t monthEnd) {
  if (w.monthEnd != monthEnd || w.minutes < 1) {
    return LeapVerdict::Unsure;
  }
  if (w.evidence >= kClearEvidence) {
    return LeapVerdict::Insert;
  }
  if (w.evidence <= -kClearEvidence) {
    return LeapVerdict::None;
  }
  return LeapVerdict::Unsure;
}

bool InsertionAnnounced(const LeapWatch &w, std::int32_t monthEnd) {
  return LeapAt(w, monthEnd) == LeapVerdict::Insert;
}

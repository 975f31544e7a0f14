#include "legacy_lwclkd/leap_second.h"

#include "platform/civil_calendar.h"

namespace legacy {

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
  return last * 1440 + 1439;
}

void NoteVerifiedTelegram(LeapWatch &w, std::int32_t named, std::int16_t bit19) {
  // Sent during named - 1; the hour before a leap second is the 60 minutes
  // up to and including the month-end minute.
  const std::int32_t sentIn = named - 1;
  if (sentIn < 0) {
    return;
  }
  const std::int32_t monthEnd = NextMonthEnd(sentIn);
  if (monthEnd - sentIn > 59) {
    return;
  }
  if (monthEnd != w.monthEnd) {
    w = LeapWatch{};
    w.monthEnd = monthEnd;
  }
  // At most one telegram a minute: far below the counters' range.
  if (bit19 != 0) {
    ++w.announced;
  } else {
    ++w.silent;
  }
}

LeapVerdict LeapAt(const LeapWatch &w, std::int32_t monthEnd) {
  if (w.monthEnd != monthEnd) {
    return LeapVerdict::Unsure;
  }
  if (w.announced >= 2 && w.announced >= 2 * w.silent) {
    return LeapVerdict::Insert;
  }
  if (w.silent >= 2 && w.silent >= 2 * w.announced) {
    return LeapVerdict::None;
  }
  return LeapVerdict::Unsure;
}

bool InsertionAnnounced(const LeapWatch &w, std::int32_t monthEnd) {
  return LeapAt(w, monthEnd) == LeapVerdict::Insert;
}

} // namespace legacy

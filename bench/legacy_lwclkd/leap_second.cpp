#include "legacy_lwclkd/leap_second.h"

namespace legacy {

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

#include "platform/linux/pc_clock_convert.h"

#include <cstdlib>
#include <ctime>
#include <time.h>

namespace {

void UseZone(bool set, const std::string &value) {
  if (set) {
    setenv("TZ", value.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// Runs `work` with the library's zone switched to `zone` and puts back the
// zone the process had. The program has one thread, so nothing else sees
// the switch.
template <class Work> auto InZone(const DosZone &zone, Work work) {
  const char *current = std::getenv("TZ");
  const bool hadCurrent = current != nullptr;
  const std::string keep = hadCurrent ? current : "";
  UseZone(zone.set, zone.value);
  auto result = work();
  UseZone(hadCurrent, keep);
  return result;
}

CivilTime FromTm(const std::tm &fields) {
  return CivilTime{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                   fields.tm_hour,        fields.tm_min,     fields.tm_sec};
}

} // namespace

std::optional<CivilTime> LocalAt(std::int64_t utc, const DosZone &zone) {
  return InZone(zone, [utc]() -> std::optional<CivilTime> {
    const std::time_t instant = static_cast<std::time_t>(utc);
    std::tm fields{};
    if (localtime_r(&instant, &fields) == nullptr) {
      return std::nullopt;
    }
    return FromTm(fields);
  });
}

bool DosTimeValid(int hour, int minute, int second, int hundredths) {
  return TimeOfDayExists(hour, minute, second) && hundredths >= 0 && hundredths <= 99;
}

bool DosDateValid(int year, int month, int day) {
  return year >= 1980 && year <= 2099 && DateExists(year, month, day);
}

std::optional<std::int64_t> DosStepTarget(const std::optional<DosTimeRequest> &time,
                                          std::int64_t sinceTimeNs, std::int64_t nowNs, int year,
                                          int month, int day, GermanZone zone) {
  if (!DosDateValid(year, month, day)) {
    return std::nullopt;
  }
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  const std::int64_t nowSeconds = FloorDiv(nowNs, kNanosPerSecond);
  CivilTime legal;
  std::int64_t fraction = 0;
  if (time) {
    legal.hour = time->hour;
    legal.minute = time->minute;
    legal.second = time->second;
    fraction = std::int64_t{time->hundredths} * 10'000'000 + sinceTimeNs;
  } else {
    // The date alone: the German time of day runs on, in the zone it is in.
    legal = GermanTimeAt(nowSeconds, &zone);
    fraction = nowNs - nowSeconds * kNanosPerSecond;
  }
  legal.year = year;
  legal.month = month;
  legal.day = day;
  std::int64_t utc = 0;
  if (!UtcOfGermanTime(legal, zone, utc)) {
    return std::nullopt;
  }
  return utc * kNanosPerSecond + fraction;
}

std::optional<CivilTime> RtcTimeOfDay(std::uint8_t hour, std::uint8_t minute, std::uint8_t second) {
  const int h = UnpackBcd(hour);
  const int m = UnpackBcd(minute);
  const int s = UnpackBcd(second);
  if (h < 0 || m < 0 || s < 0 || !TimeOfDayExists(h, m, s)) {
    return std::nullopt;
  }
  CivilTime time;
  time.hour = h;
  time.minute = m;
  time.second = s;
  return time;
}

std::optional<CivilTime> RtcDateTime(const CivilTime &timeOfDay, std::uint8_t century,
                                     std::uint8_t year, std::uint8_t month, std::uint8_t day) {
  const int c = UnpackBcd(century);
  const int y = UnpackBcd(year);
  const int m = UnpackBcd(month);
  const int d = UnpackBcd(day);
  if (c < 0 || y < 0 || m < 0 || d < 0 || !DateExists(c * 100 + y, m, d)) {
    return std::nullopt;
  }
  CivilTime combined = timeOfDay;
  combined.year = c * 100 + y;
  combined.month = m;
  combined.day = d;
  return combined;
}

RtcConvention RtcConventionFromAdjtime(std::string_view text) {
  for (int line = 1; line < 3; ++line) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      return RtcConvention::Utc;
    }
    text.remove_prefix(end + 1);
  }
  text = text.substr(0, text.find('\n'));
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return RtcConvention::Utc;
  }
  text.remove_prefix(first);
  text = text.substr(0, text.find_last_not_of(" \t\r") + 1);
  return text == "LOCAL" ? RtcConvention::Local : RtcConvention::Utc;
}

std::optional<CivilTime> RtcFields(const CivilTime &legal, GermanZone zone,
                                   RtcConvention convention, const DosZone &system) {
  std::int64_t utc = 0;
  if (!UtcOfGermanTime(legal, zone, utc)) {
    return std::nullopt;
  }
  if (convention == RtcConvention::Local) {
    return LocalAt(utc, system);
  }
  return CivilOfSeconds(utc);
}

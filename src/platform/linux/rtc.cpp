// The RTC through /dev/rtc0. The time request only stores its values; the
// date request combines them into one date-time and writes the RTC once,
// so the RTC never holds a new time with an old date. The values are German
// legal time; the RTC gets UTC, or the user's local time where /etc/adjtime
// says LOCAL.
#include "platform/linux/clock_rights.h"
#include "platform/linux/clock_zone.h"
#include "platform/linux/dos_zone.h"
#include "platform/linux/pc_clock_convert.h"
#include "platform/platform.h"

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/rtc.h>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

std::optional<CivilTime> storedTime;

// Read when the RTC is written, after the step of the clock.
RtcConvention ReadRtcConvention() {
  std::ifstream adjtime("/etc/adjtime");
  if (!adjtime) {
    return RtcConvention::Utc;
  }
  const std::string text{std::istreambuf_iterator<char>(adjtime), std::istreambuf_iterator<char>()};
  return RtcConventionFromAdjtime(text);
}

// Whether the RTC could be opened, asked without opening it: the time
// request comes between the minute mark and the step of the clock, where
// nothing is opened. With the process's effective rights, which open it.
bool RtcWritable() {
  return faccessat(AT_FDCWD, "/dev/rtc0", R_OK, AT_EACCESS) == 0 && MaySetClocks();
}

bool WriteRtc(const CivilTime &fields) {
  rtc_time value{};
  value.tm_year = fields.year - 1900;
  value.tm_mon = fields.month - 1;
  value.tm_mday = fields.day;
  value.tm_hour = fields.hour;
  value.tm_min = fields.minute;
  value.tm_sec = fields.second;
  const int device = open("/dev/rtc0", O_RDONLY | O_CLOEXEC);
  if (device < 0) {
    return false;
  }
  const bool written = ioctl(device, RTC_SET_TIME, &value) == 0;
  close(device);
  return written;
}

} // namespace

// The daylight-saving option is not kept: the RTC holds UTC or local time
// as the system says, and the zone's rule gives the offset. Refused at once
// where the RTC cannot be written at all (no /dev/rtc0, no right to it).
std::int16_t SetRtcTime(std::uint8_t hour, std::uint8_t minute, std::uint8_t second,
                        std::uint8_t daylightSaving) {
  (void)daylightSaving;
  storedTime.reset();
  const std::optional<CivilTime> time = RtcTimeOfDay(hour, minute, second);
  if (!time || !RtcWritable()) {
    return 0;
  }
  storedTime = time;
  return 1;
}

std::int16_t SetRtcDate(std::uint8_t century, std::uint8_t year, std::uint8_t month,
                        std::uint8_t day) {
  const std::optional<CivilTime> time = storedTime;
  storedTime.reset();
  if (!time) {
    return 0; // no time to go with the date
  }
  const std::optional<CivilTime> legal = RtcDateTime(*time, century, year, month, day);
  if (!legal) {
    return 0;
  }
  const std::optional<CivilTime> fields =
      RtcFields(*legal, RequestedZone(), ReadRtcConvention(), SavedDosZone());
  return fields && WriteRtc(*fields) ? 1 : 0;
}

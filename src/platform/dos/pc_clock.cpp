// The DOS clock: read through int 21h 2Ah/2Ch, set through 2Bh/2Dh.
#include <cstdio>

#include "platform/civil_calendar.h"
#include "platform/dos/clock_request_log.h"
#include "platform/dos/dos_calls.h"
#include "platform/platform.h"

struct DosDate {
  std::uint16_t year;
  std::uint8_t month;
  std::uint8_t day;
};

struct DosTime {
  std::uint8_t hour;
  std::uint8_t minute;
  std::uint8_t second;
  std::uint8_t hundredths;
};

static DosDate ReadDate() {
  DosRegs r = Regs(0x2a00);
  CallInt21(&r);
  return {r.cx, static_cast<std::uint8_t>(r.dx >> 8), static_cast<std::uint8_t>(r.dx)};
}

static DosTime ReadTime() {
  DosRegs r = Regs(0x2c00);
  CallInt21(&r);
  return {static_cast<std::uint8_t>(r.cx >> 8), static_cast<std::uint8_t>(r.cx),
          static_cast<std::uint8_t>(r.dx >> 8), static_cast<std::uint8_t>(r.dx)};
}

static bool SameDate(const DosDate &a, const DosDate &b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

std::int64_t ReadPcClock() {
  // Date and time come from two calls; a midnight between them would pair
  // the old date with the new time. The date read again tells.
  DosDate date = ReadDate();
  DosTime time = ReadTime();
  const DosDate after = ReadDate();
  if (!SameDate(date, after)) {
    date = after;
    time = ReadTime();
  }
  // Unsigned: the seconds up to 2099 exceed 2^31 but not 2^32.
  const CivilTime fields{date.year, date.month, date.day, time.hour, time.minute, time.second};
  return std::int64_t{CivilSeconds<std::uint32_t>(fields)};
}

// DOS keeps the local time it is given, which here is German legal time as
// DCF77 sends it: the zone needs no conversion.
void SetClockZone(std::int16_t zoneBits) {
  (void)zoneBits;
}

std::int16_t SetDosTime(std::int16_t hour, std::int16_t minute, std::int16_t second,
                        std::int16_t hundredths) {
  DosRegs r = Regs(0x2d00);
  r.cx = static_cast<std::uint16_t>((hour & 0xff) << 8 | (minute & 0xff));
  r.dx = static_cast<std::uint16_t>((second & 0xff) << 8 | (hundredths & 0xff));
  CallInt21(&r);
  const bool accepted = (r.ax & 0xff) == 0; // FFh: refused
  if (ClockRequestsLogged()) {
    char request[40];
    char now[16];
    const DosTime t = ReadTime();
    std::snprintf(request, sizeof request, "SetDosTime %d %d %d %d", hour, minute, second,
                  hundredths);
    std::snprintf(now, sizeof now, "%02d:%02d:%02d.%02d", t.hour, t.minute, t.second, t.hundredths);
    LogClockRequest(request, accepted, now);
  }
  return accepted ? 1 : 0;
}

std::int16_t SetDosDate(std::int16_t year, std::int16_t month, std::int16_t day) {
  DosRegs r = Regs(0x2b00);
  r.cx = static_cast<std::uint16_t>(year);
  r.dx = static_cast<std::uint16_t>((month & 0xff) << 8 | (day & 0xff));
  CallInt21(&r);
  const bool accepted = (r.ax & 0xff) == 0;
  if (ClockRequestsLogged()) {
    char request[40];
    char now[16];
    const DosDate d = ReadDate();
    std::snprintf(request, sizeof request, "SetDosDate %d %d %d", year, month, day);
    std::snprintf(now, sizeof now, "%04d-%02d-%02d", d.year, d.month, d.day);
    LogClockRequest(request, accepted, now);
  }
  return accepted ? 1 : 0;
}

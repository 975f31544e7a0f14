// The RTC through the BIOS time-of-day service (int 1Ah): set with 03h/05h,
// read back with 02h/04h for the debugging build's record. Carry set means
// the RTC is not running or refused.
#include <cstdio>

#include "platform/dos/clock_request_log.h"
#include "platform/dos/dos_calls.h"
#include "platform/platform.h"

static std::uint16_t Pair(std::uint8_t high, std::uint8_t low) {
  return static_cast<std::uint16_t>(high << 8 | low);
}

// For the debugging build's record: the request, its answer, and the four
// bytes a read (02h or 04h: CH CL DH DL) gives afterwards, in hexadecimal,
// which shows their BCD digits as they are.
static void Record(const char *name, std::uint16_t cx, std::uint16_t dx, bool accepted,
                   std::uint16_t readFunction) {
  if (!ClockRequestsLogged()) {
    return;
  }
  char request[40];
  std::snprintf(request, sizeof request, "%s %02x %02x %02x %02x", name, cx >> 8, cx & 0xff,
                dx >> 8, dx & 0xff);
  char now[16];
  DosRegs r = Regs(readFunction);
  CallInt1A(&r);
  if (Carry(r)) {
    std::snprintf(now, sizeof now, "nothing");
  } else {
    std::snprintf(now, sizeof now, "%02x %02x %02x %02x", r.cx >> 8, r.cx & 0xff, r.dx >> 8,
                  r.dx & 0xff);
  }
  LogClockRequest(request, accepted, now);
}

// One request (03h or 05h) with its values in CX and DX.
static std::int16_t Request(const char *name, std::uint16_t function, std::uint16_t cx,
                            std::uint16_t dx, std::uint16_t readFunction) {
  DosRegs r = Regs(function);
  r.cx = cx;
  r.dx = dx;
  CallInt1A(&r);
  const bool accepted = !Carry(r);
  Record(name, cx, dx, accepted, readFunction);
  return accepted ? 1 : 0;
}

std::int16_t SetRtcTime(std::uint8_t hour, std::uint8_t minute, std::uint8_t second,
                        std::uint8_t daylightSaving) {
  return Request("SetRtcTime", 0x0300, Pair(hour, minute), Pair(second, daylightSaving), 0x0200);
}

std::int16_t SetRtcDate(std::uint8_t century, std::uint8_t year, std::uint8_t month,
                        std::uint8_t day) {
  return Request("SetRtcDate", 0x0500, Pair(century, year), Pair(month, day), 0x0400);
}

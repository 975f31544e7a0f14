// A DCF77 signal for tests, written from the time code itself: the minute
// telegrams for given German legal times, and the receiver line that carries
// them as a line file for the simulated PC.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A minute as German legal time. The telegram that announces it is sent
// during the minute before, and it takes effect at the minute mark.
struct DcfMinute {
  int year = 2000; // in full; the telegram carries year mod 100
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int weekday = 6;         // 1 Monday to 7 Sunday
  bool summer = false;     // CEST (Z1 set) rather than CET (Z2 set)
  bool announce = false;   // bit 16: the zone changes at the end of this hour
  bool leap = false;       // bit 19: a leap second is inserted at the end of this hour
  bool leapSecond = false; // the minute before this one, in which its telegram is sent,
                           // ends with a leap second: 61 seconds, a pulse at second 59
};

// The minute with its weekday worked out from the date (CET).
DcfMinute At(int year, int month, int day, int hour, int minute);

// 1 Monday to 7 Sunday.
int WeekdayOf(int year, int month, int day);

// The following minute, over hour, day, month and year ends; the weekday
// follows the date, the zone and the announcements stay as they are; the
// 61 seconds of a leap second's minute do not (WithLeapSecond sets both
// minute by minute).
DcfMinute NextMinute(const DcfMinute &m);

// DCF77's marks of a leap second inserted after 23:59:59 UTC on the last
// day of the UTC month `year`-`month`, set on `m` (by its zone bits, UTC is
// its time less one hour, or two in summer): bit 19 in each telegram sent
// during the hour before the leap second (23:00 to 23:59:60 UTC, so the
// telegrams announcing 23:01 to 00:00), and 61 seconds in the telegram sent
// in the minute that ends with it (the one announcing 00:00 UTC).
DcfMinute WithLeapSecond(DcfMinute m, int year, int month);

// Minutes since 1970-01-01 00:00 of a UTC date and time.
std::int32_t UtcMinute(int year, int month, int day, int hour, int minute);

// The UTC date and time of minute `u` since 1970.
void CivilOfUtcMinute(std::int32_t u, int &year, int &month, int &day, int &hour, int &minute);

// The UTC minute (minutes since 1970) at which `m`, a German legal time
// with its zone flag, begins: the minute its telegram names.
std::int32_t UtcMinuteOfDcf(const DcfMinute &m);

// The UTC minute of the change to (month 3) or from (month 10) summer time
// in `year`: 01:00 UTC on the month's last Sunday.
std::int32_t ZoneChange(int year, int month);

// The German legal time that UTC minute `u` shows, with its zone (CET or
// CEST by the EU rule) and the announcement bit of the hour before a change.
DcfMinute LegalMinuteOfUtc(std::int32_t u);

// The line that reports `m` as decoded, without its line feeds:
// "DCF-77-Time:  08:01:00 10.03.26 Tue MEZ".
std::string ReportLine(const DcfMinute &m);

// One telegram by second number: 0 or 1 for a pulse of that bit, NoPulse for
// a second without one (second 59 always). Tests spoil a telegram by changing
// entries: flip a bit, clear the start bit 20, drop a pulse.
constexpr int NoPulse = -1;
using Telegram = std::array<int, 60>;

// The telegram that announces `m`: bit 0 clear, 16 announcement, 17/18 zone,
// 19 leap second announcement, 20 start bit, BCD minute, hour, day, weekday,
// month, year with even parity at 28, 35 and 58; the weather and warning
// bits 1 to 15 clear. Second 59 has no pulse, except in the minute that ends
// with a leap second (leapSecond), where it carries a 0 bit.
Telegram EncodeTelegram(const DcfMinute &m);

// Writes `value` into bits first .. first+width-1, lowest bit first. A field
// given as packed BCD (0x59 for 59) lands as the telegram holds it, so a test
// can force a value out of range (0x60 minutes) or a digit BCD cannot hold.
void PutBits(Telegram &t, int first, int width, int value);

// Makes the three parity bits even again after the fields were changed.
void FixParity(Telegram &t);

// How the line shows the pulses.
struct LineShape {
  std::uint8_t pulseByte = 0xdf; // during a pulse (default: bit 5 clear)
  std::uint8_t idleByte = 0xff;
  int zeroMs = 100; // pulse of a 0 bit
  int oneMs = 200;  // pulse of a 1 bit
};

// One second of the line: a pulse of `pulseMs` at its start (0: none), then
// idle to the end of `periodMs`.
struct LineSecond {
  int pulseMs = 0;
  int periodMs = 1000;
};

// The seconds first to last of a telegram.
std::vector<LineSecond> Seconds(const Telegram &t, const LineShape &shape, int first = 0,
                                int last = 59);

// The whole minute of line that carries `t`: its 60 seconds, and in the
// minute with a leap second (a pulse at 59) the 61st, second 60, without a
// pulse: the minute mark follows it.
std::vector<LineSecond> MinuteSeconds(const Telegram &t, const LineShape &shape);

// The 61 seconds of a minute that ends with a leap second (`t` announcing
// the minute after it, bit 19 set): seconds 0 to 58 as sent, a pulse of a 0
// bit at second 59, and second 60 without one, before the minute mark.
std::vector<LineSecond> LeapSecondMinute(const Telegram &t, const LineShape &shape);

// Appends `more` to `to`.
void Append(std::vector<LineSecond> &to, const std::vector<LineSecond> &more);

// The line file text: `leadMs` idle, then the seconds; the idle byte holds
// after the last one.
std::string LineText(int leadMs, const std::vector<LineSecond> &seconds, const LineShape &shape);

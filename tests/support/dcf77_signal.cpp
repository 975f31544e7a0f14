/*
 * Builds the line signal of a German legal time in three steps: a DcfMinute is encoded as a
 * telegram of 60 entries, the telegram becomes seconds with a pulse length each, and LineText
 * writes those as byte and duration tokens. Beside this stands calendar arithmetic that puts legal
 * times, zone changes and leap seconds on one scale, UTC minutes since 1970. Both parts count with
 * the same month lengths and leap year rule, and the functions keep no state between calls.
 */
#include "dcf77_signal.h"

#include <cstdio>
#include <utility>

static bool IsLeap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, as it indexes the table unchecked.
static int DaysIn(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

int WeekdayOf(int year, int month, int day) {
  // Days from 1 January 1 (a Monday) by the proleptic Gregorian calendar.
  const int y = year - 1;
  long days = 365L * y + y / 4 - y / 100 + y / 400;
  for (int m = 1; m < month; ++m) {
    days += DaysIn(year, m);
  }
  days += day - 1;
  // For 1 January 2000 the 1999 whole years give 730119 days; 730119 % 7 is 5, and adding 1 makes
  // 6, a Saturday.
  return static_cast<int>(days % 7) + 1;
}

DcfMinute At(int year, int month, int day, int hour, int minute) {
  DcfMinute m;
  m.year = year;
  m.month = month;
  m.day = day;
  m.hour = hour;
  m.minute = minute;
  m.weekday = WeekdayOf(year, month, day);
  return m;
}

DcfMinute NextMinute(const DcfMinute &m) {
  DcfMinute n = m;
  n.leapSecond = false;
  if (++n.minute < 60) {
    return n;
  }
  n.minute = 0;
  if (++n.hour < 24) {
    return n;
  }
  n.hour = 0;
  if (++n.day > DaysIn(n.year, n.month)) {
    n.day = 1;
    if (++n.month > 12) {
      n.month = 1;
      ++n.year;
    }
  }
  // Only a new date reaches this point; the returns above keep the weekday because the day is the
  // same.
  n.weekday = WeekdayOf(n.year, n.month, n.day);
  return n;
}

// Days since 1970-01-01 by counting, independent of the code under test.
static long DaysOf(int y, int m, int d) {
  // Counts forward only: a year before 1970 would add nothing, so dates must lie in 1970 or later.
  long days = 0;
  for (int year = 1970; year < y; ++year) {
    days += IsLeap(year) ? 366 : 365;
  }
  for (int month = 1; month < m; ++month) {
    days += DaysIn(y, month);
  }
  return days + d - 1;
}

// Minutes from 1970-01-01 00:00 of a date and time read as UTC.
static long MinutesOf(int year, int month, int day, int hour, int minute) {
  return (DaysOf(year, month, day) * 24 + hour) * 60 + minute;
}

std::int32_t UtcMinute(int year, int month, int day, int hour, int minute) {
  return static_cast<std::int32_t>(MinutesOf(year, month, day, hour, minute));
}

std::int32_t UtcMinuteOfDcf(const DcfMinute &m) {
  return static_cast<std::int32_t>(MinutesOf(m.year, m.month, m.day, m.hour, m.minute) -
                                   (m.summer ? 120 : 60));
}

std::int32_t ZoneChange(int year, int month) {
  int day = DaysIn(year, month);
  // Goes back from the month's last day, at most six steps. In March 2026 the 31st is a Tuesday,
  // so two steps lead to Sunday the 29th.
  while (WeekdayOf(year, month, day) != 7) {
    --day;
  }
  return static_cast<std::int32_t>(MinutesOf(year, month, day, 1, 0));
}

void CivilOfUtcMinute(std::int32_t u, int &year, int &month, int &day, int &hour, int &minute) {
  // `u` must not be negative, since the loops below only count up from 1970. For 85021 there are
  // 59 days: January and February 1970 use them up, leaving 1 March, and the remaining 61 minutes
  // read 01:01.
  long days = u / 1440;
  year = 1970;
  while (days >= (IsLeap(year) ? 366 : 365)) {
    days -= IsLeap(year) ? 366 : 365;
    ++year;
  }
  month = 1;
  while (days >= DaysIn(year, month)) {
    days -= DaysIn(year, month);
    ++month;
  }
  day = static_cast<int>(days) + 1;
  hour = u % 1440 / 60;
  minute = u % 60;
}

DcfMinute LegalMinuteOfUtc(std::int32_t u) {
  int utcYear = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0;
  // The first conversion is needed for the UTC year, which selects the zone changes to compare
  // with. The legal year is kept apart because it can differ: 23:30 UTC on 31 December is already
  // 00:30 on 1 January in Germany.
  CivilOfUtcMinute(u, utcYear, month, day, hour, minute);
  const bool summer = u >= ZoneChange(utcYear, 3) && u < ZoneChange(utcYear, 10);
  CivilOfUtcMinute(u + (summer ? 120 : 60), year, month, day, hour, minute);
  DcfMinute dcf = At(year, month, day, hour, minute);
  dcf.summer = summer;
  // Bit 16 in the hour before a change: the change is at the end of the
  // hour in which the announcing telegrams are sent.
  for (const std::int32_t change : {ZoneChange(utcYear, 3), ZoneChange(utcYear, 10)}) {
    // `u` is the minute the telegram names, and it is sent one minute earlier. So the bit is set
    // for `u` from change - 59 up to the change itself, whose telegram already shows the new zone.
    const std::int32_t sentIn = u - 1;
    dcf.announce = dcf.announce || (sentIn >= change - 60 && sentIn < change);
  }
  return dcf;
}

DcfMinute WithLeapSecond(DcfMinute m, int year, int month) {
  const long named = MinutesOf(m.year, m.month, m.day, m.hour, m.minute) - (m.summer ? 120 : 60);
  // The last minute of the month, which the leap second lengthens.
  const long last = MinutesOf(year, month, DaysIn(year, month), 23, 59);
  // With a leap second at the end of December, 01:00 MEZ on 1 January names 00:00 UTC and is sent
  // at 23:59 UTC. That equals `last`, so both marks are set; 00:59 MEZ gets only `leap`.
  const long sentIn = named - 1;
  m.leap = sentIn >= last - 59 && sentIn <= last;
  m.leapSecond = sentIn == last;
  return m;
}

std::string ReportLine(const DcfMinute &m) {
  // The empty first name lets weekdays 1 to 7 index the table directly.
  static const char *const names[8] = {"", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  char line[80];
  std::snprintf(line, sizeof line, "DCF-77-Time:  %02d:%02d:00 %02d.%02d.%02d %s %s", m.hour,
                m.minute, m.day, m.month, m.year % 100, names[m.weekday],
                m.summer ? "MESZ" : "MEZ");
  return line;
}

void PutBits(Telegram &t, int first, int width, int value) {
  for (int i = 0; i < width; ++i) {
    t[first + i] = (value >> i) & 1;
  }
}

// Two BCD digits: units in four bits, tens in the rest.
static void PutBcd(Telegram &t, int first, int width, int value) {
  // A minute of 59 in seven bits from 21: the 9 gives 1, 0, 0, 1 in bits 21 to 24, the 5 gives 1,
  // 0, 1 in bits 25 to 27.
  PutBits(t, first, 4 < width ? 4 : width, value % 10);
  if (width > 4) {
    PutBits(t, first + 4, width - 4, value / 10);
  }
}

// Expects entries of 0 and 1. A single NoPulse (-1) in the range would make the result negative,
// so drop pulses after FixParity, not before.
static int EvenParity(const Telegram &t, int first, int last) {
  int p = 0;
  for (int i = first; i <= last; ++i) {
    p ^= t[i];
  }
  return p;
}

void FixParity(Telegram &t) {
  // Each range stops short of its parity bit, so the old parity does not matter and repeated calls
  // give the same result.
  t[28] = EvenParity(t, 21, 27);
  t[35] = EvenParity(t, 29, 34);
  t[58] = EvenParity(t, 36, 57);
}

Telegram EncodeTelegram(const DcfMinute &m) {
  Telegram t{};
  t[16] = m.announce ? 1 : 0;
  t[17] = m.summer ? 1 : 0;
  t[18] = m.summer ? 0 : 1;
  t[19] = m.leap ? 1 : 0;
  t[20] = 1;
  PutBcd(t, 21, 7, m.minute);
  PutBcd(t, 29, 6, m.hour);
  PutBcd(t, 36, 6, m.day);
  PutBits(t, 42, 3, m.weekday);
  PutBcd(t, 45, 5, m.month);
  PutBcd(t, 50, 8, m.year % 100);
  // Has to come after all the fields, which it sums up.
  FixParity(t);
  t[59] = m.leapSecond ? 0 : NoPulse;
  return t;
}

std::vector<LineSecond> Seconds(const Telegram &t, const LineShape &shape, int first, int last) {
  std::vector<LineSecond> out;
  for (int s = first; s <= last; ++s) {
    LineSecond second;
    // A second without a pulse keeps the default pulse length of 0 and is idle throughout.
    if (t[s] != NoPulse) {
      second.pulseMs = t[s] != 0 ? shape.oneMs : shape.zeroMs;
    }
    out.push_back(second);
  }
  return out;
}

std::vector<LineSecond> MinuteSeconds(const Telegram &t, const LineShape &shape) {
  std::vector<LineSecond> out = Seconds(t, shape);
  if (t[59] != NoPulse) {
    out.push_back(LineSecond{});
  }
  return out;
}

std::vector<LineSecond> LeapSecondMinute(const Telegram &t, const LineShape &shape) {
  // Stops at 58 and ignores entry 59, so the result has 61 seconds whether or not `t` was encoded
  // with `leapSecond`.
  std::vector<LineSecond> out = Seconds(t, shape, 0, 58);
  out.push_back({shape.zeroMs, 1000});
  out.push_back({0, 1000});
  return out;
}

void Append(std::vector<LineSecond> &to, const std::vector<LineSecond> &more) {
  to.insert(to.end(), more.begin(), more.end());
}

static std::string Hex(std::uint8_t b) {
  static const char digits[] = "0123456789abcdef";
  return std::string{digits[b >> 4], digits[b & 15]};
}

std::string LineText(int leadMs, const std::vector<LineSecond> &seconds, const LineShape &shape) {
  // Runs of the same byte are merged, so no token has a length of 0.
  std::vector<std::pair<std::uint8_t, int>> runs;
  auto add = [&runs](std::uint8_t byte, int ms) {
    // Drops the empty pulse of a silent second, so its idle time joins the idle run before it:
    // after a 100 ms pulse in second 58, the default shape gives one token of 900 + 1000 = 1900
    // ms.
    if (ms <= 0) {
      return;
    }
    if (!runs.empty() && runs.back().first == byte) {
      runs.back().second += ms;
    } else {
      runs.emplace_back(byte, ms);
    }
  };
  add(shape.idleByte, leadMs);
  for (const LineSecond &s : seconds) {
    add(shape.pulseByte, s.pulseMs);
    add(shape.idleByte, s.periodMs - s.pulseMs);
  }
  std::string text;
  for (const auto &[byte, ms] : runs) {
    text += Hex(byte) + ":" + std::to_string(ms) + "ms\n";
  }
  // With no lead and no seconds the text still gets one token, which sets the idle level.
  if (runs.empty()) {
    text = Hex(shape.idleByte) + ":1ms\n";
  }
  return text;
}

#include "platform/sim/transmitter.h"

namespace {

std::int64_t LastSundayMicros(std::int32_t year, std::int32_t month) {
  const std::int32_t last = DaysInMonth(year, month);
  const std::int32_t lastDay = DaysFromCivil(year, month, last);
  // Weekday 7 (Sunday) goes back 0 days, Monday 1 day, and so on.
  return (lastDay - WeekdayOfDays(lastDay) % 7) * kMicrosPerDay;
}

void PutBcd(std::uint64_t &bits, int first, int width, std::int32_t value) {
  const std::int32_t digits = PackBcd(value);
  for (int i = 0; i < width; ++i) {
    if ((digits >> i) & 1) {
      bits |= std::uint64_t{1} << (first + i);
    }
  }
}

// Sets bit `parityBit` so that bits first..parityBit hold an even number
// of ones.
void PutEvenParity(std::uint64_t &bits, int first, int parityBit) {
  int ones = 0;
  for (int i = first; i < parityBit; ++i) {
    ones += static_cast<int>((bits >> i) & 1);
  }
  if (ones % 2 != 0) {
    bits |= std::uint64_t{1} << parityBit;
  }
}

} // namespace

bool IsGermanSummerTime(std::int64_t utcMicros) {
  const std::int32_t year = CivilFromMicros(utcMicros).year;
  const std::int64_t begins = LastSundayMicros(year, 3) + kMicrosPerHour;
  const std::int64_t ends = LastSundayMicros(year, 10) + kMicrosPerHour;
  return utcMicros >= begins && utcMicros < ends;
}

std::int64_t GermanLegalFromUtc(std::int64_t utcMicros) {
  return utcMicros + (IsGermanSummerTime(utcMicros) ? 2 : 1) * kMicrosPerHour;
}

bool UtcFromGermanLegal(const CivilTime &legal, std::int64_t &utcMicros) {
  const std::int64_t fields = MicrosFromCivil(legal);
  if (IsGermanSummerTime(fields - 2 * kMicrosPerHour)) {
    utcMicros = fields - 2 * kMicrosPerHour;
    return true;
  }
  if (!IsGermanSummerTime(fields - kMicrosPerHour)) {
    utcMicros = fields - kMicrosPerHour;
    return true;
  }
  return false;
}

std::uint64_t DcfTelegram(std::int64_t utcMinute) {
  const std::int64_t sent = utcMinute * kMicrosPerMinute;
  const std::int64_t meant = sent + kMicrosPerMinute;
  const bool summer = IsGermanSummerTime(meant);
  const CivilTime t = CivilFromMicros(GermanLegalFromUtc(meant));

  std::uint64_t bits = 0;
  // Bit 16 announces a change of zone during the hour before it.
  if (IsGermanSummerTime(sent) != IsGermanSummerTime(sent + kMicrosPerHour)) {
    bits |= std::uint64_t{1} << 16;
  }
  bits |= std::uint64_t{1} << (summer ? 17 : 18);
  bits |= std::uint64_t{1} << 20;
  PutBcd(bits, 21, 7, t.minute);
  PutEvenParity(bits, 21, 28);
  PutBcd(bits, 29, 6, t.hour);
  PutEvenParity(bits, 29, 35);
  PutBcd(bits, 36, 6, t.day);
  PutBcd(bits, 42, 3, WeekdayOfDate(t.year, t.month, t.day));
  PutBcd(bits, 45, 5, t.month);
  PutBcd(bits, 50, 8, t.year % 100);
  PutEvenParity(bits, 36, 58);
  return bits;
}

void StartTransmitter(Transmitter &tx, std::int64_t utcAtZero) {
  tx.utcAtZero = utcAtZero;
  tx.valid = false;
}

std::uint8_t TransmitterByte(Transmitter &tx, std::int64_t now) {
  const std::int64_t utc = tx.utcAtZero + now;
  const std::int64_t minute = FloorDiv(utc, kMicrosPerMinute);
  // One telegram per minute, made when the signal first reaches it.
  if (!tx.valid || minute != tx.minute) {
    tx.minute = minute;
    tx.bits = DcfTelegram(minute);
    tx.valid = true;
  }
  const std::int64_t intoMinute = utc - minute * kMicrosPerMinute;
  const std::int64_t second = intoMinute / kMicrosPerSecond;
  const std::int64_t intoSecond = intoMinute % kMicrosPerSecond;
  if (second == 59) {
    return 0xff;
  }
  const std::int64_t pulse = ((tx.bits >> second) & 1) ? 200'000 : 100'000;
  return intoSecond < pulse ? 0xdf : 0xff;
}

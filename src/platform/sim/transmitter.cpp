/*
 * Turns virtual time into the byte on the receiver's port. TransmitterByte adds the time to the
 * UTC start, finds the minute and second, and shapes the pulse from that second's telegram bit.
 * DcfTelegram builds the bits from the German legal time, and the Transmitter keeps them until the
 * minute changes. StartTransmitter comes first, setting the start and dropping any kept telegram.
 */
#include "platform/sim/transmitter.h"

#include "platform/german_time.h"

namespace {

// Puts the lowest bit first and only ever sets bits, so the field must still be zero. Minute 59 is
// BCD 0x59 and sets bits 21, 24, 25 and 27: four ones, so parity bit 28 stays clear.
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
  return GermanSummerTimeAt(FloorDiv(utcMicros, kMicrosPerSecond));
}

std::int64_t GermanLegalFromUtc(std::int64_t utcMicros) {
  return utcMicros + (IsGermanSummerTime(utcMicros) ? 2 : 1) * kMicrosPerHour;
}

bool UtcFromGermanLegal(const CivilTime &legal, std::int64_t &utcMicros) {
  std::int64_t utc = 0;
  // Asking for summer time settles the October hour that occurs twice. The result is in whole
  // seconds; the microseconds are added back below.
  if (!UtcOfGermanTime(legal, GermanZone::Cest, utc)) {
    return false;
  }
  utcMicros = utc * kMicrosPerSecond + legal.micros;
  return true;
}

std::uint64_t DcfTelegram(std::int64_t utcMinute) {
  const std::int64_t sent = utcMinute * kMicrosPerMinute;
  // Time and zone are those of the next minute: the telegram sent during 23:59 reads 00:00 with
  // the new date.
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
  // Needed because 0 is itself a valid minute number, so comparing minutes could not show that
  // `bits` is still empty.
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
  // At 150 ms into a second a 1 still reads df, while a 0 is back at ff.
  const std::int64_t pulse = ((tx.bits >> second) & 1) ? 200'000 : 100'000;
  return intoSecond < pulse ? 0xdf : 0xff;
}

// The built-in DCF77 transmitter: German legal time by the EU rule and the
// minute telegrams with their pulses, as the receiver's port shows them.
// Written from the time code itself, apart from the decoder; its calendar
// arithmetic is the shared civil calendar, which has tests of its own.
#pragma once

#include <cstdint>

#include "platform/sim/civil_time.h"

// Summer time (CEST, UTC+2) runs from 01:00 UTC on the last Sunday of March
// to 01:00 UTC on the last Sunday of October; CET (UTC+1) otherwise.
bool IsGermanSummerTime(std::int64_t utcMicros);

// The German legal time at a UTC instant, as microseconds of its fields.
std::int64_t GermanLegalFromUtc(std::int64_t utcMicros);

// The UTC instant at which German legal time shows `legal`. In the hour
// that repeats in October the first (summer time) instant is taken. False
// for a time in the hour skipped in March, which never shows.
bool UtcFromGermanLegal(const CivilTime &legal, std::int64_t &utcMicros);

// Bit n (n = 0..58) is the bit sent at second n of the minute that begins
// at UTC minute `utcMinute` (minutes since 1970): the telegram of the time
// at the end of that minute.
std::uint64_t DcfTelegram(std::int64_t utcMinute);

struct Transmitter {
  std::int64_t utcAtZero = 0; // UTC in microseconds at virtual time 0
  std::int64_t minute = 0;    // the minute whose telegram `bits` holds
  std::uint64_t bits = 0;
  bool valid = false;
};

void StartTransmitter(Transmitter &tx, std::int64_t utcAtZero);

// The port byte at virtual time `now`: df during a pulse (bit 5 clear),
// ff otherwise. A pulse of 100 ms is a 0, of 200 ms a 1, at the start of
// every second but the 59th.
std::uint8_t TransmitterByte(Transmitter &tx, std::int64_t now);

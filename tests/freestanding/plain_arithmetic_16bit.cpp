// Compiled for the 16-bit DOS target, freestanding: the civil calendar and
// the hex digit must build there with no library, and give the same answers.
#include "platform/civil_calendar.h"
#include "platform/hex_digit.h"

static_assert(DaysFromCivil(1970, 1, 1) == 0);
static_assert(DaysFromCivil(2024, 2, 29) == 19782);
static_assert(WeekdayOfDate(2026, 12, 22) == 2);
static_assert(CivilFromDays(19782).month == 2 && CivilFromDays(19782).day == 29);
static_assert(CivilFromDays(-1).year == 1969);
static_assert(DaysInMonth(2100, 2) == 28 && DaysInMonth(2000, 2) == 29);
static_assert(PackBcd(59) == 0x59 && UnpackBcd(0x5a) == -1);
// Seconds in 32 bits, unsigned, as the DOS build counts them: past 2038.
static_assert(CivilSeconds<std::uint32_t>(CivilTime{2099, 12, 31, 23, 59, 59}) == 4102444799u);
static_assert(CivilOfSeconds(std::uint32_t{4102444799u}).year == 2099);
static_assert(CivilOfSeconds(std::uint32_t{4102444799u}).second == 59);
static_assert(DaysOfSeconds(std::uint32_t{86399}) == 0 && DaysOfSeconds(std::uint32_t{86400}) == 1);
static_assert(HexDigitValue('F') == 15 && HexDigitValue('a') == 10 && HexDigitValue('g') == -1);

// Code for each, as a runtime would call them.
std::int32_t CalendarUse(std::int32_t days) {
  const CivilTime t = CivilFromDays(FloorDiv(days, std::int32_t{1}));
  return t.year + WeekdayOfDays(days) + DaysInMonth(t.year, t.month) + UnpackBcd(PackBcd(t.day)) +
         HexDigitValue(static_cast<char>(days)) + DaysFromCivil(t.year, t.month, t.day);
}

std::uint32_t SecondsUse(std::uint32_t seconds) {
  const CivilTime t = CivilOfSeconds(seconds);
  return CivilSeconds<std::uint32_t>(t) + static_cast<std::uint32_t>(DaysOfSeconds(seconds));
}

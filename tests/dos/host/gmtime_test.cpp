// The DOS runtime's gmtime against the host's C library over the whole of
// its unsigned 32-bit range (1970 to 2106). Its source is compiled into this
// file under another name, beside the host's own gmtime: the library's
// header comes first, so that the name is changed only where it is defined.
#include <cstdint>
#include <ctime>
#include <gtest/gtest.h>

#define gmtime lwclk_dos_gmtime
#include "platform/dos/runtime/gmtime.cpp"
#undef gmtime

namespace {

TEST(DosRuntimeGmtime, BreaksDownLikeTheLibrary) {
  const auto check = [](std::uint32_t seconds) {
    const std::time_t calendar = seconds;
    std::tm expected{};
    ASSERT_NE(gmtime_r(&calendar, &expected), nullptr);
    const std::tm *ours = lwclk_dos_gmtime(&calendar);
    ASSERT_TRUE(ours->tm_year == expected.tm_year && ours->tm_mon == expected.tm_mon &&
                ours->tm_mday == expected.tm_mday && ours->tm_hour == expected.tm_hour &&
                ours->tm_min == expected.tm_min && ours->tm_sec == expected.tm_sec &&
                ours->tm_wday == expected.tm_wday && ours->tm_yday == expected.tm_yday &&
                ours->tm_isdst == 0)
        << seconds << " gives " << ours->tm_year + 1900 << "-" << ours->tm_mon + 1 << "-"
        << ours->tm_mday << " " << ours->tm_hour << ":" << ours->tm_min << ":" << ours->tm_sec
        << " weekday " << ours->tm_wday << " day of the year " << ours->tm_yday;
  };
  for (std::uint64_t s = 0; s <= UINT32_MAX; s += 9'973) { // a prime: every second of the day
    check(static_cast<std::uint32_t>(s));
  }
  // The first and last second DOS keeps, 2038's signed limit, the end.
  for (const std::uint32_t s :
       {0u, 315532800u, 4102444799u, 2147483647u, 2147483648u, 4294967295u}) {
    check(s);
  }
}

} // namespace

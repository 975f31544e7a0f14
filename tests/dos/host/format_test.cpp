// The DOS runtime's formatting against the host's C library, over the
// formats the program prints and the cases around them.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

#include "platform/dos/runtime/format.h"

namespace {

// Formats into a fixed buffer and checks that the returned length is the number of characters
// before the terminating zero. A format that prints a zero byte, or 2048 characters or more, would
// fail this check.
std::string Ours(const char *format, ...) {
  char buffer[2048];
  std::va_list args;
  va_start(args, format);
  const int length = FormatToBuffer(buffer, sizeof buffer, format, args);
  va_end(args);
  EXPECT_EQ(length, static_cast<int>(std::string(buffer).size())) << format;
  return buffer;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
// The same argument pack goes to both formatters, so each sees the same promoted values and any
// difference lies in the formatting.
template <class... Args> void ExpectLikeTheLibrary(const char *format, Args... args) {
  char expected[2048];
  std::snprintf(expected, sizeof expected, format, args...);
  EXPECT_EQ(Ours(format, args...), expected) << "format \"" << format << "\"";
}
#pragma GCC diagnostic pop

TEST(DosRuntimeFormat, TheProgramsNumberFormats) {
  // The values sit on both sides of each width: -9999 just fills %5d, while -10000 widens it to
  // six characters.
  for (const int v : {SHRT_MIN, -10000, -9999, -1,  0,   1,    7,    9,     10,    45,   59,
                      99,       100,    126,   168, 999, 1000, 9766, 10000, 13000, 32767}) {
    for (const char *f : {"%d", "%1d", "%2d", "%02d", "%03d", "%5d", "%-5d|", "Delay (%ds)... "}) {
      ExpectLikeTheLibrary(f, v);
    }
  }
  for (const unsigned v : {0u, 5u, 0x59u, 0x279u, 0x3bcu, 0x3feu, 0xd011u, 0xffffu, 0x12345u}) {
    for (const char *f : {"%x", "%02x", "%04x", "%5x", "Port=%04xh"}) {
      ExpectLikeTheLibrary(f, v);
    }
  }
  for (const char *s : {"", "on", "off", "MESZ", "Port:", "ExtraIniDelay:", "TimeoutTicks:"}) {
    // Each format gets the string twice because "%s %s" needs two; the others ignore the surplus
    // argument. "ExtraIniDelay:" has 14 characters, so %-14s adds no padding to it.
    for (const char *f : {"%s", "%-14s", "[%s]\n", "%s %s"}) {
      ExpectLikeTheLibrary(f, s, s);
    }
  }
}

TEST(DosRuntimeFormat, TheProgramsLinesWhole) {
  ExpectLikeTheLibrary("Settings: Port=%04xh Bit=%d Invert=%s Retries=%d\n", 0x279u, 5, "on", 1);
  ExpectLikeTheLibrary("          Bit1TicksH=%d SyncTicksL=%d TimeoutTicks=%d TickLen=%dus\n", 15,
                       150, 13000, 10000);
  ExpectLikeTheLibrary("B%d H%02d L%03d (synchronizing ...)\n", 1, 18, 84);
  // The sign counts towards the width, so -1 under %02d prints as "-1" without a zero.
  ExpectLikeTheLibrary("B%d H%02d L%03d %02d:%02d:%02d(-1min) %02d.%02d.%02d %s %s\n", 0, 9, 168,
                       -1, -1, 0, -1, -1, -1, "???", "?");
  ExpectLikeTheLibrary("\nDCF-77-Time:  %02d:%02d:%02d %02d.%02d.%02d %s %s\n", 7, 45, 0, 3, 12, 93,
                       "Fri", "MEZ");
  ExpectLikeTheLibrary("Local Time:   %02d:%02d:%02d %02d.%02d.%02d\n", 23, 59, 59, 31, 12, 126);
  ExpectLikeTheLibrary("Error: unknown option %s !\n", "-q");
  ExpectLikeTheLibrary("%-14s%5d\n", "Retries:", -10000);
  ExpectLikeTheLibrary("%-14s%5x\n", "Port:", 0x3feu);
  ExpectLikeTheLibrary("    {%5d}      H min. ticks <H>igh for logical 1\n eE {%2d}     <E>xtra\n",
                       15, 45);
  ExpectLikeTheLibrary("100%% %c%c", 'o', 'k');
}

TEST(DosRuntimeFormat, FlagsWidthsPrecisionsAndLengths) {
  // INT_MIN is here because its magnitude does not fit an int, so a plain negation would overflow.
  for (const int v : {INT_MIN, -42, 0, 42, INT_MAX}) {
    // With 0, %.0d prints nothing but %#.0o still prints "0". A precision switches the 0 flag off:
    // 42 under %08.3x is "02a" behind five spaces.
    for (const char *f : {"%+d",   "% d",     "%05d", "%-05d|", "%+05d", "%.3d", "%.0d",
                          "%5.3d", "%-8.4d|", "%i",   "%hd",    "%hhd",  "%u",   "%o",
                          "%#o",   "%#x",     "%#X",  "%X",     "%#.0o", "%#5x", "%08.3x"}) {
      ExpectLikeTheLibrary(f, v);
    }
    ExpectLikeTheLibrary("%*d|%-*d|%.*d", 6, v, 6, v, 4, v);
    ExpectLikeTheLibrary("%*d|", -6, v); // a negative width is the '-' flag
  }
  for (const long v : {LONG_MIN, -1L, 0L, 70000L, LONG_MAX}) {
    ExpectLikeTheLibrary("%ld %lu %lx %lo", v, v, v, v);
  }
  // The length modifiers cut the promoted int down again: 70000 prints as 4464, 300 as 44 and 2c.
  ExpectLikeTheLibrary("%hd %hu %hhu %hhx", 70000, 70000, 300, 300);
  ExpectLikeTheLibrary("%zu %zx %td", std::size_t{123456}, std::size_t{0xabc}, std::ptrdiff_t{-7});
  ExpectLikeTheLibrary("%.2s|%5.1s|%-6c|%3c|%.0s", "abc", "xyz", 'q', 'r', "gone");
}

TEST(DosRuntimeFormat, ABufferTooShortKeepsTheWholeLength) {
  // The whole text has 20 characters, so 21 is the smallest size that holds it with its
  // terminator. Size 5 keeps "Time", size 1 only the terminator, and size 0 must leave "untouched"
  // alone.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{21}}) {
    char ours[32] = "untouched";
    char theirs[32] = "untouched";
    const int expected = std::snprintf(theirs, size, "%-14s%5d\n", "TimeoutTicks:", 13000);
    // FormatToBuffer takes a va_list, which only a variadic function can build. Ours does not
    // serve here, as its buffer size is fixed and it expects the text to be whole.
    [&](const char *format, ...) {
      std::va_list args;
      va_start(args, format);
      EXPECT_EQ(FormatToBuffer(ours, size, format, args), expected);
      va_end(args);
    }("%-14s%5d\n", "TimeoutTicks:", 13000);
    EXPECT_STREQ(ours, theirs) << "size " << size;
  }
}

} // namespace

// A second of UTC, the label lwclkd gives an edge.
#pragma once

#include <cstdint>

// The minute as UtcMinuteOf counts them, the second 0 to 59, or 60 in a
// minute with a leap second.
struct UtcSecond {
  std::int32_t minute = 0;
  std::int16_t second = 0;
};

inline bool operator==(const UtcSecond &a, const UtcSecond &b) {
  return a.minute == b.minute && a.second == b.second;
}

// Its POSIX time: seconds since 1970 without leap seconds. Second 60 has
// none of its own and never reaches a sample.
inline std::int64_t PosixSecondOf(const UtcSecond &s) {
  return std::int64_t{s.minute} * 60 + s.second;
}

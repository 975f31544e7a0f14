// The seconds read so far, by grid index: their evidence (soft_bits) and
// whether the signal was there. The position and the time are judged over
// them; kHistorySeconds holds the longest history the time search uses.
#pragma once

#include <cstdint>

#include "lwclkd/soft_bits.h"

inline constexpr std::int64_t kHistorySeconds = 16384; // 4 h 33 min

struct SecondRecord {
  SecondStats stats;
  bool present = false;
};

struct SecondHistory {
  SecondRecord ring[kHistorySeconds];
  std::int64_t from = 0; // the first second that counts (after a start over)
  std::int64_t next = 0; // one past the newest second
};

inline void StartHistory(SecondHistory &h, std::int64_t from) {
  h.from = from;
  h.next = from;
}

inline void AddSecond(SecondHistory &h, std::int64_t index, const SecondRecord &r) {
  h.ring[index % kHistorySeconds] = r;
  h.next = index + 1;
  if (h.next - h.from > kHistorySeconds) {
    h.from = h.next - kHistorySeconds;
  }
}

// The second's record, or an erasure where it is not held.
inline SecondRecord RecordAt(const SecondHistory &h, std::int64_t index) {
  if (index < h.from || index >= h.next) {
    return SecondRecord{};
  }
  return h.ring[index % kHistorySeconds];
}

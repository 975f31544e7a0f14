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

// A second as the ring keeps it: each level in 1/65535 steps, 8 bytes.
struct KeptSecond {
  std::uint16_t mark = 0, bit = 0, idle = 0;
  std::uint8_t flags = 0; // 1: flat, 2: present
};

struct SecondHistory {
  KeptSecond ring[kHistorySeconds];
  std::int64_t from = 0; // the first second that counts (after a start over)
  std::int64_t next = 0; // one past the newest second
};

inline void StartHistory(SecondHistory &h, std::int64_t from) {
  h.from = from;
  h.next = from;
}

inline std::uint16_t KeptLevel(float level) {
  const float clamped = level < 0 ? 0.0f : level > 1 ? 1.0f : level;
  return static_cast<std::uint16_t>(clamped * 65535.0f + 0.5f);
}

inline void AddSecond(SecondHistory &h, std::int64_t index, const SecondRecord &r) {
  KeptSecond &k = h.ring[index % kHistorySeconds];
  k.mark = KeptLevel(r.stats.mark);
  k.bit = KeptLevel(r.stats.bit);
  k.idle = KeptLevel(r.stats.idle);
  k.flags = static_cast<std::uint8_t>((r.stats.flat ? 1 : 0) | (r.present ? 2 : 0));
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
  const KeptSecond &k = h.ring[index % kHistorySeconds];
  SecondRecord r;
  r.stats.mark = static_cast<float>(k.mark) / 65535.0f;
  r.stats.bit = static_cast<float>(k.bit) / 65535.0f;
  r.stats.idle = static_cast<float>(k.idle) / 65535.0f;
  r.stats.flat = (k.flags & 1) != 0;
  r.present = (k.flags & 2) != 0;
  return r;
}

// What the fuzz targets share: a check that stops the run with a message,
// and the twelve settings compared field by field.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "control/settings.h"
#include "control/settings_table.h"

inline void FuzzRequire(bool holds, const char *what) {
  if (!holds) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

inline bool SameTwelveSettings(const SettingsRecord &a, const SettingsRecord &b) {
  for (const SettingInfo &info : SettingTable) {
    if (SettingBits(a, info) != SettingBits(b, info)) {
      return false;
    }
  }
  return true;
}

// Every field a different value that no parse of a sane block produces by
// chance, so a field left unread shows.
inline SettingsRecord PoisonedSettings(std::int16_t seed) {
  SettingsRecord s{};
  for (const SettingInfo &info : SettingTable) {
    *SettingSlot(&s, info) = static_cast<std::uint16_t>(seed);
    seed = static_cast<std::int16_t>(seed * 31 + 7); // wraps modulo 2^16: only a pattern
  }
  return s;
}

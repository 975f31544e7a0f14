// What the fuzz targets share: a check that stops the run with a message,
// and the twelve settings compared field by field.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "control/settings.h"

inline void FuzzRequire(bool holds, const char *what) {
  if (!holds) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

inline bool SameTwelveSettings(const SettingsRecord &a, const SettingsRecord &b) {
  return a.Verbosef == b.Verbosef && a.SetClockf == b.SetClockf && a.WinCritf == b.WinCritf &&
         a.Port == b.Port && a.Bit == b.Bit && a.Invert == b.Invert &&
         a.Bit1TicksH == b.Bit1TicksH && a.SyncTicksL == b.SyncTicksL &&
         a.TimeoutTicks == b.TimeoutTicks && a.TickLen == b.TickLen && a.Retries == b.Retries &&
         a.ExtraIniDelay == b.ExtraIniDelay;
}

// Every field a different value that no parse of a sane block produces by
// chance, so a field left unread shows.
inline SettingsRecord PoisonedSettings(std::int16_t seed) {
  SettingsRecord s{};
  std::int16_t *const fields[] = {&s.Verbosef, &s.SetClockf,  &s.WinCritf,     &s.Bit,
                                  &s.Invert,   &s.Bit1TicksH, &s.SyncTicksL,   &s.TimeoutTicks,
                                  &s.TickLen,  &s.Retries,    &s.ExtraIniDelay};
  for (std::int16_t *f : fields) {
    *f = seed;
    seed = static_cast<std::int16_t>(seed * 31 + 7); // wraps modulo 2^16: only a pattern
  }
  s.Port = static_cast<std::uint16_t>(seed);
  return s;
}

/*
 * Holds the process-wide settings and derives their line pattern.
 */
#include "control/settings.h"

SettingsRecord Settings = {};

void DeriveLinePattern(SettingsRecord *settings) {
  if (settings->Bit < 0 || settings->Bit > 7) {
    settings->BitMask = 0;
    settings->ActivePattern = 0;
    return;
  }
  const unsigned shift = static_cast<unsigned>(settings->Bit);
  settings->BitMask = static_cast<std::uint8_t>(1u << shift);
  const unsigned invert = static_cast<std::uint8_t>(settings->Invert);
  // Bit 5 gives mask 0x20; Invert 1 then gives pattern 0x00, Invert 0 gives 0x20.
  settings->ActivePattern = static_cast<std::uint8_t>(settings->BitMask ^ (invert << shift));
}

// The twelve settings of a run, their derived line pattern and the two
// request flags of the command line: one process-wide record.
#pragma once

#include <cstdint>

struct SettingsRecord {
  std::int16_t Verbosef;
  std::int16_t SetClockf;
  std::int16_t WinCritf;
  std::uint16_t Port; // an I/O address, hexadecimal in the block
  std::int16_t Bit;
  std::int16_t Invert;
  std::int16_t Bit1TicksH;
  std::int16_t SyncTicksL;
  std::int16_t TimeoutTicks;
  std::int16_t TickLen;
  std::int16_t Retries;
  std::int16_t ExtraIniDelay;

  std::uint8_t BitMask;
  std::uint8_t ActivePattern;

  std::int16_t SaveRequested;
  std::int16_t HelpRequested;
};

extern SettingsRecord Settings;

// BitMask and ActivePattern from Bit and Invert. A Bit outside 0 to 7 names
// no line of the port byte: both become 0 (a shift by it would be undefined).
void DeriveLinePattern(SettingsRecord *settings);

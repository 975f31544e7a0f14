// The twelve settings in key order, the order of the defaults block: for
// each its key, where it lives in the record, its number base, its option
// letter and its places in the usage text and the settings report. The
// block's parser and writer, the options, the usage text, the report and
// the fuzz targets all walk this one table, so a setting added here reaches
// each of them, and the checks below refuse a table that misses a place.
// Plain constexpr data: the 16-bit build takes it as it is.
#pragma once

#include <cstdint>

#include "control/settings.h"

struct SettingInfo {
  const char *key; // in the block, before its colon
  // Where the value lives: a signed setting, or Port, the one unsigned one.
  std::int16_t SettingsRecord::*number;
  std::uint16_t SettingsRecord::*address;
  std::int16_t base; // 10, or 16 for Port
  char option;       // its option letter; 'x' for the four fields of -x
  // Its line of the usage text, with the value's one placeholder, and the
  // place of that line among the value lines.
  std::int16_t usageRank;
  const char *usage;
  // Its item in the settings report: line 1 to 3, or 0 for none; the items
  // of a line come in usage order. An on/off item shows its OnOff text.
  std::int16_t reportLine;
  const char *report;
  bool reportOnOff;
};

constexpr std::int16_t SettingCount = 12;

inline constexpr SettingInfo SettingTable[SettingCount] = {
    {"Verbosef", &SettingsRecord::Verbosef, nullptr, 10, 'v', 1,
     " vV {%1d}      <V>erbose [-v0 = off, -v1 = on]\n", 2, "Verbose=%s", true},
    {"SetClockf", &SettingsRecord::SetClockf, nullptr, 10, 's', 0,
     " sS {%1d}      <S>et Clock (DOS&RTC) [-s0 = don't set, -s1 = set]\n", 2, "SetClock=%s", true},
    {"WinCritf", &SettingsRecord::WinCritf, nullptr, 10, 'w', 2,
     " wW {%1d}      <W>indows Support [-w0 = off, -w1 = on]\n", 2, "WinCrit=%s", true},
    {"Port", nullptr, &SettingsRecord::Port, 16, 'p', 3,
     " pP {%04x}   <P>ort Hex-Address [-p279 = 0279h = LPT2]\n", 1, "Port=%04xh", false},
    {"Bit", &SettingsRecord::Bit, nullptr, 10, 'b', 4,
     " bB {%1d}      <B>it  0-7         [-b5   = Bit 5 = Paper Empty]\n", 1, "Bit=%d", false},
    {"Invert", &SettingsRecord::Invert, nullptr, 10, 'i', 5,
     " iI {%1d}      <I>nvert Portbit [-i0 = don't invert, -i1 = invert]\n", 1, "Invert=%s", true},
    {"Bit1TicksH", &SettingsRecord::Bit1TicksH, nullptr, 10, 'x', 7,
     "    {%5d}      H min. ticks <H>igh for logical 1\n", 3, "Bit1TicksH=%d", false},
    {"SyncTicksL", &SettingsRecord::SyncTicksL, nullptr, 10, 'x', 8,
     "    {%5d}      S min. ticks low for <S>ync\n", 3, "SyncTicksL=%d", false},
    {"TimeoutTicks", &SettingsRecord::TimeoutTicks, nullptr, 10, 'x', 9,
     "    {%5d}      T min. ticks for <T>imeout\n", 3, "TimeoutTicks=%d", false},
    {"TickLen", &SettingsRecord::TickLen, nullptr, 10, 'x', 10,
     "    {%5d}      L tick <L>ength in microseconds\n", 3, "TickLen=%dus", false},
    {"Retries", &SettingsRecord::Retries, nullptr, 10, 'r', 6,
     " rR {%1d}      # of <R>etries [-r1 = 1 Retry on Failure]\n", 1, "Retries=%d", false},
    {"ExtraIniDelay", &SettingsRecord::ExtraIniDelay, nullptr, 10, 'e', 11,
     " eE {%2d}     <E>xtra initial delay [-e45 = 45s] - useful it with -w1\n", 0, nullptr, false},
};

// The entry whose usage line comes at `rank`.
constexpr const SettingInfo &SettingAtUsageRank(std::int16_t rank) {
  std::int16_t i = 0;
  while (i < SettingCount - 1 && SettingTable[i].usageRank != rank) {
    ++i;
  }
  return SettingTable[i];
}

// Each entry names exactly one place in the record, with the base that goes
// with it, a key that fits the block's 14 columns with its colon, an option
// letter, a usage line, and a report item when it has a report line; every
// rank of the usage text is taken exactly once.
constexpr bool SettingTableIsWhole() {
  for (std::int16_t i = 0; i < SettingCount; ++i) {
    const SettingInfo &s = SettingTable[i];
    std::int16_t keyLength = 0;
    while (s.key != nullptr && s.key[keyLength] != '\0') {
      ++keyLength;
    }
    const bool placed = (s.number != nullptr) != (s.address != nullptr);
    const bool based = s.base == (s.address != nullptr ? 16 : 10);
    const bool reported =
        s.reportLine == 0 ? s.report == nullptr : s.reportLine <= 3 && s.report != nullptr;
    if (keyLength == 0 || keyLength > 13 || !placed || !based || s.option == '\0' ||
        s.usage == nullptr || !reported || SettingAtUsageRank(i).usageRank != i) {
      return false;
    }
  }
  return true;
}
static_assert(SettingTableIsWhole(), "every setting needs each of its places");

// The setting's 16 bits. The signed ones are read through their unsigned
// type, which the language allows.
inline std::uint16_t *SettingSlot(SettingsRecord *settings, const SettingInfo &info) {
  return info.address != nullptr ? &(settings->*info.address)
                                 : reinterpret_cast<std::uint16_t *>(&(settings->*info.number));
}

inline std::uint16_t SettingBits(const SettingsRecord &settings, const SettingInfo &info) {
  return info.address != nullptr ? settings.*info.address
                                 : static_cast<std::uint16_t>(settings.*info.number);
}

#include "control/defaults_block.h"

#include <cstdio>
#include <cstring>

#include "control/number_scan.h"

// The block as it stands in the program file; "-d" rewrites it there.
const char DefaultsBlock[281] = "#### Defaults #####\n"
                                "Verbosef:         0\n"
                                "SetClockf:        1\n"
                                "WinCritf:         1\n"
                                "Port:           279\n"
                                "Bit:              5\n"
                                "Invert:           1\n"
                                "Bit1TicksH:      15\n"
                                "SyncTicksL:     150\n"
                                "TimeoutTicks: 13000\n"
                                "TickLen:      10000\n"
                                "Retries:          1\n"
                                "ExtraIniDelay:   45\n"
                                "\0"
                                "------------------\n";

void MakeMarkerLine(char out[MarkerLength]) {
  std::memset(out, '#', 4);
  std::memcpy(out + 4, " Defaults ", 10);
  std::memset(out + 14, '#', 5);
  out[19] = '\n';
}

// The twelve settings in key order, as slots of 16 bits. Port is the one
// unsigned field; the signed ones are read through their unsigned type,
// which the language allows.
static std::uint16_t *SettingSlot(SettingsRecord *s, int index) {
  std::int16_t *const signedSlots[] = {&s->Verbosef,   &s->SetClockf,  &s->WinCritf,
                                       nullptr,        &s->Bit,        &s->Invert,
                                       &s->Bit1TicksH, &s->SyncTicksL, &s->TimeoutTicks,
                                       &s->TickLen,    &s->Retries,    &s->ExtraIniDelay};
  if (index == 3) {
    return &s->Port;
  }
  return reinterpret_cast<std::uint16_t *>(signedSlots[index]);
}

static const char *const Keys[12] = {
    "Verbosef:",   "SetClockf:",  "WinCritf:",     "Port:",    "Bit:",     "Invert:",
    "Bit1TicksH:", "SyncTicksL:", "TimeoutTicks:", "TickLen:", "Retries:", "ExtraIniDelay:"};

// The block's parse pattern. A line feed and a space are the same directive
// (any run of white space, none included), so the line ends are written as
// spaces: that keeps the marker line out of this text.
static const char ParsePattern[] =
    "#### Defaults ##### Verbosef:%d SetClockf:%d WinCritf:%d Port:%x Bit:%d Invert:%d "
    "Bit1TicksH:%d SyncTicksL:%d TimeoutTicks:%d TickLen:%d Retries:%d ExtraIniDelay:%d ";

void ParseDefaultsText(const char *text, SettingsRecord *settings) {
  int slot = 0;
  for (const char *pattern = ParsePattern; *pattern != '\0'; ++pattern) {
    if (*pattern == ' ') {
      while (IsScanSpace(*text)) {
        ++text;
      }
    } else if (*pattern == '%') {
      ++pattern;
      const int base = *pattern == 'x' ? 16 : 10;
      if (!ScanNumber(&text, base, SettingSlot(settings, slot))) {
        return;
      }
      ++slot;
    } else if (*text == *pattern) {
      ++text;
    } else {
      return;
    }
  }
}

void LoadDefaults() {
  ParseDefaultsText(DefaultsBlock, &Settings);
}

std::size_t FormatDefaultsText(char *out, const SettingsRecord &settings) {
  MakeMarkerLine(out);
  std::size_t length = MarkerLength;
  SettingsRecord copy = settings;
  for (int i = 0; i < 12; ++i) {
    const std::uint16_t raw = *SettingSlot(&copy, i);
    // Port is written as unsigned hexadecimal (at most four digits), the
    // rest as signed decimal (at most six characters): a line never exceeds 21.
    const int n = i == 3 ? std::snprintf(out + length, 22, "%-14s%5x\n", Keys[i], unsigned{raw})
                         : std::snprintf(out + length, 22, "%-14s%5d\n", Keys[i],
                                         int{static_cast<std::int16_t>(raw)});
    length += static_cast<std::size_t>(n);
  }
  return length;
}

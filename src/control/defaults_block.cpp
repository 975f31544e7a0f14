#include "control/defaults_block.h"

#include <cstdio>
#include <cstring>

#include "control/number_scan.h"
#include "control/settings_table.h"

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

// Matches `literal` at *text by the rules of a formatted scan: a space or a
// line feed in it matches any run of white space, none included; any other
// character must come next in the text. Moves *text on when it matches.
static bool MatchLiteral(const char **text, const char *literal) {
  const char *p = *text;
  for (; *literal != '\0'; ++literal) {
    if (*literal == ' ' || *literal == '\n') {
      while (IsScanSpace(*p)) {
        ++p;
      }
    } else if (*p == *literal) {
      ++p;
    } else {
      return false;
    }
  }
  *text = p;
  return true;
}

// The parse pattern is the marker line, then for each setting its key, a
// colon, a number in its base and a line feed.
void ParseDefaultsText(const char *text, SettingsRecord *settings) {
  char marker[MarkerLength + 1];
  MakeMarkerLine(marker);
  marker[MarkerLength] = '\0';
  if (!MatchLiteral(&text, marker)) {
    return;
  }
  for (const SettingInfo &info : SettingTable) {
    if (!MatchLiteral(&text, info.key) || !MatchLiteral(&text, ":") ||
        !ScanNumber(&text, info.base, SettingSlot(settings, info)) || !MatchLiteral(&text, "\n")) {
      return;
    }
  }
}

void LoadDefaults() {
  // Each byte is read through a volatile access: the compiler sees the
  // block's initializer and could otherwise fold the parse into the built-in
  // values, while "-d" changes the bytes in the file, out of its sight.
  char text[sizeof DefaultsBlock];
  const volatile char *block = DefaultsBlock;
  for (std::size_t i = 0; i < sizeof text; ++i) {
    text[i] = block[i];
  }
  ParseDefaultsText(text, &Settings);
}

std::size_t FormatDefaultsText(char *out, const SettingsRecord &settings) {
  MakeMarkerLine(out);
  std::size_t length = MarkerLength;
  for (const SettingInfo &info : SettingTable) {
    const std::uint16_t raw = SettingBits(settings, info);
    // The key and its colon fill 14 columns (the checks of the table keep a
    // key to 13 characters). Port is written as unsigned hexadecimal (at
    // most four digits), the rest as signed decimal (at most six
    // characters): a line never exceeds 21.
    const int pad = 13 - static_cast<int>(std::strlen(info.key));
    const int n = info.base == 16 ? std::snprintf(out + length, 22, "%s:%*s%5x\n", info.key, pad,
                                                  "", unsigned{raw})
                                  : std::snprintf(out + length, 22, "%s:%*s%5d\n", info.key, pad,
                                                  "", int{static_cast<std::int16_t>(raw)});
    length += static_cast<std::size_t>(n);
  }
  return length;
}

/*
 * Lays the command-line options over the loaded defaults in the shared Settings record and prints
 * that record as a report and as usage text. ParseCommandLine drives it: defaults first, then
 * ApplyArgument for each argument, then the derived line pattern and the output. Letters, number
 * bases and print formats come from SettingTable, so reading and printing follow the same entries.
 * Help and save requests are only flagged while arguments are read and acted on after the last
 * one.
 */
#include "control/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/defaults_block.h"
#include "control/number_scan.h"
#include "control/settings.h"
#include "control/settings_table.h"

const char *OnOff(std::int16_t flag) {
  return flag != 0 ? "on" : "off";
}

// "-x": up to four numbers with a single comma between two, for the
// settings of letter x in table order; reading stops at the first field or
// separator that does not fit. A value that cannot be read leaves its
// setting as it was.
static void ReadExtended(const char *text) {
  bool first = true;
  for (const SettingInfo &info : SettingTable) {
    if (info.option != 'x') {
      continue;
    }
    if (!first) {
      if (*text != ',') {
        return;
      }
      ++text;
    }
    first = false;
    // An empty field ends the reading too: "20,,5" stores 20 in Bit1TicksH, then fails at the
    // second comma, so the other three settings keep their values.
    if (!ScanNumber(&text, info.base, SettingSlot(&Settings, info))) {
      return;
    }
  }
}

void ApplyArgument(const char *argument) {
  if (argument[0] == '-') {
    const char letter = argument[1];
    // For a lone "-" the value must stay on the terminating 0x00, as argument + 2 would point past
    // it.
    const char *value = letter != '\0' ? argument + 2 : argument + 1;
    if (letter == '?') {
      Settings.HelpRequested = 1;
      return;
    }
    if (letter == 'd') {
      Settings.SaveRequested = 1;
      return;
    }
    if (letter == 'x') {
      ReadExtended(value);
      return;
    }
    for (const SettingInfo &info : SettingTable) {
      if (letter != '\0' && info.option == letter) {
        // The result is ignored: "-b" without a number leaves Bit as it was and prints no error,
        // and text after the number is skipped.
        ScanNumber(&value, info.base, SettingSlot(&Settings, info));
        return;
      }
    }
  } else if (std::strcmp(argument, "/?") == 0 || std::strcmp(argument, "?") == 0) {
    Settings.HelpRequested = 1;
    return;
  }
  std::printf("Error: unknown option %s !\n", argument);
}

// One text of the usage or the report with the setting's value: Port
// unsigned, the rest signed.
static void PrintValue(const char *format, const SettingInfo &info) {
  const std::uint16_t raw = SettingBits(Settings, info);
  if (info.base == 16) {
    std::printf(format, unsigned{raw});
  } else {
    std::printf(format, int{static_cast<std::int16_t>(raw)});
  }
}

void ShowBanner() {
  std::printf("lwclk " LWCLK_VERSION " - receives the DCF77 time signal and sets the PC clock\n");
}

void ShowSettings() {
  for (std::int16_t line = 1; line <= 3; ++line) {
    std::fputs(line == 1 ? "Settings: " : "          ", stdout);
    const char *separator = "";
    for (std::int16_t rank = 0; rank < SettingCount; ++rank) {
      const SettingInfo &info = SettingAtUsageRank(rank);
      if (info.reportLine != line) {
        continue;
      }
      std::fputs(separator, stdout);
      separator = " ";
      if (info.reportOnOff) {
        std::printf(info.report, OnOff(static_cast<std::int16_t>(SettingBits(Settings, info))));
      } else {
        PrintValue(info.report, info);
      }
    }
    std::fputs("\n", stdout);
  }
}

void ShowUsage() {
  std::fputs("\n"
             "Usage: lwclk [-option]\n"
             "Option {val} Description [Example]:\n"
             " ?           Help (no DCF-operations, but only -d possible)\n"
             " d           set & save <D>efault settings\n",
             stdout);
  bool extendedShown = false;
  for (std::int16_t rank = 0; rank < SettingCount; ++rank) {
    const SettingInfo &info = SettingAtUsageRank(rank);
    // The fields of -x follow the line of the option itself.
    if (info.option == 'x' && !extendedShown) {
      std::fputs(" xH,S,T,L    e<X>tended Settings [-x15,170,13000,10000]\n", stdout);
      extendedShown = true;
    }
    // These are the values in force, with defaults and options already applied.
    PrintValue(info.usage, info);
  }
  std::fputs("\n", stdout);
}

static void LowerCase(char *text) {
  for (; *text != '\0'; ++text) {
    if (*text >= 'A' && *text <= 'Z') {
      *text = static_cast<char>(*text - 'A' + 'a');
    }
  }
}

void ParseCommandLine(std::int16_t argc, char **argv) {
  LoadDefaults();
  for (std::int16_t i = 1; i < argc; ++i) {
    LowerCase(argv[i]);
    ApplyArgument(argv[i]);
  }
  // Must follow the last argument, because -b and -i both feed the pattern and may come in either
  // order.
  DeriveLinePattern(&Settings);
  ShowBanner();
  if (Settings.Verbosef != 0) {
    ShowSettings();
  }
  // Saving comes before help because the help branch ends the process; "-d -?" does both.
  if (Settings.SaveRequested != 0) {
    SaveDefaults();
  }
  if (Settings.HelpRequested != 0) {
    ShowUsage();
    std::exit(0);
  }
}

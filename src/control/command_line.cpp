#include "control/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/defaults_block.h"
#include "control/number_scan.h"
#include "control/settings.h"

const char *OnOff(std::int16_t flag) {
  return flag != 0 ? "on" : "off";
}

// A value that cannot be read leaves the setting as it was.
static void ReadValue(const char *text, int base, std::uint16_t *slot) {
  ScanNumber(&text, base, slot);
}

static void ReadSigned(const char *text, std::int16_t *setting) {
  ReadValue(text, 10, reinterpret_cast<std::uint16_t *>(setting));
}

// "-x": up to four numbers with a single comma between two; reading stops
// at the first field or separator that does not fit.
static void ReadExtended(const char *text) {
  std::int16_t *const fields[] = {&Settings.Bit1TicksH, &Settings.SyncTicksL,
                                  &Settings.TimeoutTicks, &Settings.TickLen};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (*text != ',') {
        return;
      }
      ++text;
    }
    if (!ScanNumber(&text, 10, reinterpret_cast<std::uint16_t *>(fields[i]))) {
      return;
    }
  }
}

void ApplyArgument(const char *argument) {
  if (argument[0] == '-') {
    const char *value = argument[1] != '\0' ? argument + 2 : argument + 1;
    switch (argument[1]) {
    case '?':
      Settings.HelpRequested = 1;
      return;
    case 'd':
      Settings.SaveRequested = 1;
      return;
    case 's':
      ReadSigned(value, &Settings.SetClockf);
      return;
    case 'v':
      ReadSigned(value, &Settings.Verbosef);
      return;
    case 'w':
      ReadSigned(value, &Settings.WinCritf);
      return;
    case 'p':
      ReadValue(value, 16, &Settings.Port);
      return;
    case 'b':
      ReadSigned(value, &Settings.Bit);
      return;
    case 'i':
      ReadSigned(value, &Settings.Invert);
      return;
    case 'r':
      ReadSigned(value, &Settings.Retries);
      return;
    case 'x':
      ReadExtended(value);
      return;
    case 'e':
      ReadSigned(value, &Settings.ExtraIniDelay);
      return;
    default:
      break;
    }
  } else if (std::strcmp(argument, "/?") == 0 || std::strcmp(argument, "?") == 0) {
    Settings.HelpRequested = 1;
    return;
  }
  std::printf("Error: unknown option %s !\n", argument);
}

void ShowBanner() {
  std::printf("lwclk " LWCLK_VERSION " - receives the DCF77 time signal and sets the PC clock\n");
}

void ShowSettings() {
  std::printf("Settings: Port=%04xh Bit=%d Invert=%s Retries=%d\n", unsigned{Settings.Port},
              Settings.Bit, OnOff(Settings.Invert), Settings.Retries);
  std::printf("          SetClock=%s Verbose=%s WinCrit=%s\n", OnOff(Settings.SetClockf),
              OnOff(Settings.Verbosef), OnOff(Settings.WinCritf));
  std::printf("          Bit1TicksH=%d SyncTicksL=%d TimeoutTicks=%d TickLen=%dus\n",
              Settings.Bit1TicksH, Settings.SyncTicksL, Settings.TimeoutTicks, Settings.TickLen);
}

void ShowUsage() {
  std::printf("\n"
              "Usage: lwclk [-option]\n"
              "Option {val} Description [Example]:\n"
              " ?           Help (no DCF-operations, but only -d possible)\n"
              " d           set & save <D>efault settings\n"
              " sS {%1d}      <S>et Clock (DOS&RTC) [-s0 = don't set, -s1 = set]\n"
              " vV {%1d}      <V>erbose [-v0 = off, -v1 = on]\n"
              " wW {%1d}      <W>indows Support [-w0 = off, -w1 = on]\n"
              " pP {%04x}   <P>ort Hex-Address [-p279 = 0279h = LPT2]\n"
              " bB {%1d}      <B>it  0-7         [-b5   = Bit 5 = Paper Empty]\n"
              " iI {%1d}      <I>nvert Portbit [-i0 = don't invert, -i1 = invert]\n"
              " rR {%1d}      # of <R>etries [-r1 = 1 Retry on Failure]\n"
              " xH,S,T,L    e<X>tended Settings [-x15,170,13000,10000]\n"
              "    {%5d}      H min. ticks <H>igh for logical 1\n"
              "    {%5d}      S min. ticks low for <S>ync\n"
              "    {%5d}      T min. ticks for <T>imeout\n"
              "    {%5d}      L tick <L>ength in microseconds\n"
              " eE {%2d}     <E>xtra initial delay [-e45 = 45s] - useful it with -w1\n"
              "\n",
              Settings.SetClockf, Settings.Verbosef, Settings.WinCritf, unsigned{Settings.Port},
              Settings.Bit, Settings.Invert, Settings.Retries, Settings.Bit1TicksH,
              Settings.SyncTicksL, Settings.TimeoutTicks, Settings.TickLen, Settings.ExtraIniDelay);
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
  DeriveLinePattern(&Settings);
  ShowBanner();
  if (Settings.Verbosef != 0) {
    ShowSettings();
  }
  if (Settings.SaveRequested != 0) {
    SaveDefaults();
  }
  if (Settings.HelpRequested != 0) {
    ShowUsage();
    std::exit(0);
  }
}

// Command-line options on arbitrary argument texts: the input is split at
// 0x00 into several arguments, each lower-cased as the program does, applied
// one after another over the built-in defaults.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "control/command_line.h"
#include "control/defaults_block.h"
#include "control/settings.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The option error and the reports go nowhere; only crashes matter here.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) {
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size && arguments.size() <= 16; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\0') {
      arguments.emplace_back();
    } else {
      arguments.back().push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
  }

  Settings = SettingsRecord{};
  LoadDefaults();
  for (const std::string &argument : arguments) {
    ApplyArgument(argument.c_str());
  }
  DeriveLinePattern(&Settings);

  if (Settings.Bit >= 0 && Settings.Bit <= 7) {
    FuzzRequire(Settings.BitMask == (1u << Settings.Bit), "BitMask names the bit");
  } else {
    FuzzRequire(Settings.BitMask == 0 && Settings.ActivePattern == 0, "no line outside 0 to 7");
  }

  ShowSettings();
  ShowUsage();
  std::fflush(stdout);

  // What "-d" would save is what the next start loads.
  char block[DefaultsTextCapacity];
  FormatDefaultsText(block, Settings);
  SettingsRecord reread = PoisonedSettings(777);
  ParseDefaultsText(block, &reread);
  FuzzRequire(SameTwelveSettings(Settings, reread), "saved options read back the same");
  return 0;
}

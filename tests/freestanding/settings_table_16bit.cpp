// Compiled for the 16-bit DOS target, freestanding: the table of the
// settings is plain data there too, with no static constructor.
#include "control/settings_table.h"

SettingsRecord Settings = {};

static_assert(SettingAtUsageRank(0).option == 's');
static_assert(SettingTable[3].base == 16);

std::uint16_t SettingsSum() {
  std::uint16_t sum = 0;
  for (const SettingInfo &info : SettingTable) {
    sum = static_cast<std::uint16_t>(sum + SettingBits(Settings, info));
  }
  return sum;
}

#include "decode/minute_confirmation.h"

#include "control/settings.h"
#include "decode/minute_agreement.h"
#include "platform/platform.h"

std::int16_t ConfirmMinutes = 0;

static DcfTime HeldMinute = {};
static bool MinuteHeld = false;

void ReadConfirmSetting() {
  const char *value = EnvironmentValue("LWCLK_CONFIRM");
  ConfirmMinutes = value != nullptr && value[0] == '1' && value[1] == '\0' ? 1 : 0;
}

void DropHeldMinute() {
  MinuteHeld = false;
}

std::int16_t MinuteConfirmed(const DcfTime &minute) {
  if (ConfirmMinutes == 0) {
    return 1;
  }
  if (MinuteHeld && MinutesAgree(HeldMinute, minute) != 0) {
    MinuteHeld = false;
    return 1;
  }
  // The first minute, or one that does not follow the held one: one of the
  // two is wrong, and only the newer can still be confirmed by the next.
  HeldMinute = minute;
  MinuteHeld = true;
  return 0;
}

std::int32_t ConfirmationTicks() {
  if (Settings.TickLen <= 0) {
    return 0;
  }
  // In 32 bits: at 1 µs a minute is 60 000 000 ticks.
  return 60000000 / std::int32_t{Settings.TickLen};
}

#include "decode/decode_attempt.h"

#include <cstdio>
#include <limits>

#include "control/settings.h"
#include "decode/minute_confirmation.h"
#include "decode/receiver_line.h"
#include "decode/telegram.h"
#include "platform/platform.h"

static const char *const SpinnerFrames[4] = {"|\b", "/\b", "-\b", "\\\b"};
// Wraps at 2^16, a multiple of 4, so the rotation runs on unbroken.
static std::uint16_t SpinnerStep = 0;

void Spinner() {
  if (Settings.Verbosef != 0) {
    return;
  }
  std::fputs(SpinnerFrames[SpinnerStep % 4], stdout);
  ++SpinnerStep;
}

void InitialDelay(std::int32_t seconds) {
  if (seconds > 1) {
    std::printf("Delay (%ds)... ", Settings.ExtraIniDelay);
  }
  for (std::int32_t i = 0; i < seconds; ++i) {
    Spinner();
    DelayMs(1000);
  }
}

// The longest gap a real minute mark can have, in ticks: SyncTicksL plus one
// second. A longer one has lost the pulse of second 0 too, so the mark shows
// a second late. Without a positive tick length no count of ticks measures a
// second, and no gap counts as too long. Kept in 32 bits: SyncTicksL 32767
// plus a second of 1 µs ticks would wrap.
static std::int32_t LongestMarkTicks() {
  if (Settings.TickLen <= 0) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return std::int32_t{Settings.SyncTicksL} + 1000000 / Settings.TickLen;
}

constexpr std::int16_t LastTick = std::numeric_limits<std::int16_t>::max();

// The attempt's budget in ticks: TimeoutTicks, and one minute's ticks more
// when a minute must be confirmed by the next, so that a budget that holds
// a minute mark and one minute also holds the minute that confirms it
// (13 000 + 6000 at the built-in settings: 190 s). Kept in 32 bits and
// never past the largest tick index, whose pass ends the attempt anyway: a
// TickLen of 3035 µs or less reaches it with the built-in TimeoutTicks.
static std::int32_t BudgetTicks() {
  std::int32_t budget = Settings.TimeoutTicks;
  if (ConfirmMinutes != 0) {
    budget += ConfirmationTicks();
  }
  return budget < LastTick ? budget : std::int32_t{LastTick};
}

std::int16_t DecodeAttempt() {
  TickFlagByte tickFlag{1};
  std::int16_t tick = 0;
  std::int16_t previousLevel = 0;
  std::int16_t lastEdge = 0;
  std::int16_t low = 0;
  std::int16_t secondCounter = 0;
  bool synchronised = false;
  bool done = false;
  std::int16_t result = 1;
  const std::int32_t longestMark = LongestMarkTicks();
  const std::int32_t budget = BudgetTicks();

  ResetTelegram();
  HideCursor();
  if (Settings.WinCritf != 0) {
    // Widened: ExtraIniDelay 32767 still waits 32768 seconds.
    InitialDelay(std::int32_t{Settings.ExtraIniDelay} + 1);
    BeginCriticalSection();
  } else if (Settings.ExtraIniDelay != 0) {
    InitialDelay(Settings.ExtraIniDelay);
  }
  if (Settings.Verbosef == 0) {
    std::fputs("Synchronizing ... ", stdout);
  }

  while (!done && result != 0) {
    WaitTick(&tickFlag);
    const std::int16_t k = tick;
    // The index stops at its largest value: the pass that reaches it is the
    // attempt's last (see the budget below), so it never wraps.
    if (tick < LastTick) {
      ++tick;
    }
    const std::int16_t level = ReadLevel();
    if (level != previousLevel) {
      // Both are tick indexes from 0 to 32767, so the difference fits.
      const auto length = static_cast<std::int16_t>(k - lastEdge);
      if (previousLevel == 0) {
        low = length;
        if (low > Settings.SyncTicksL) {
          if (Settings.Verbosef != 0) {
            std::fputs("Synchronized!\n", stdout);
          } else if (!synchronised) {
            std::fputs("Getting time ... ", stdout);
          }
          synchronised = true;
          secondCounter = 0;
          // Numbering restarts here all the same, but the minute before did
          // not end at this mark: nothing checked may be reported from it,
          // nor wait here to be confirmed.
          if (low > longestMark) {
            ResetTelegram();
          }
        }
      } else {
        const std::int16_t high = length;
        const std::int16_t bit = high > Settings.Bit1TicksH ? 1 : 0;
        if (!synchronised) {
          if (Settings.Verbosef != 0) {
            std::printf("B%d H%02d L%03d (synchronizing ...)\n", bit, high, low);
          } else {
            Spinner();
          }
        } else {
          Spinner();
          const BitOutcome outcome = DecodeBit(secondCounter, bit, high, low);
          // At most one bit per two ticks: the counter stays far below 32767.
          ++secondCounter;
          if (outcome == BitOutcome::Failed) {
            result = 0;
          } else if (outcome == BitOutcome::Complete) {
            done = true;
          }
        }
      }
      lastEdge = k;
      previousLevel = level;
    }
    // With a budget of 32767 no index exceeds it; the pass at the largest
    // index ends the attempt all the same.
    if (k > budget || k == LastTick) {
      result = 0;
    }
  }

  if (Settings.WinCritf != 0) {
    EndCriticalSection();
    DelayMs(1000);
  }
  // Nothing may write the flag once this attempt's storage is gone.
  CancelEventWait(&tickFlag);
  ShowNormalCursor();
  return result;
}

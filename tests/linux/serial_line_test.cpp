// The modem status byte composed from the tty's line states, and the DTR
// and RTS states chosen through the environment.
#include "platform/linux/serial_line.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>

namespace {

TEST(ModemStatusByte, EachInputLineInItsRegisterBit) {
  struct Case {
    int lines;
    std::uint8_t byte;
  };
  const Case cases[] = {
      {0, 0x00},
      {TIOCM_CTS, 0x10},
      {TIOCM_DSR, 0x20},
      {TIOCM_RNG, 0x40},
      {TIOCM_CAR, 0x80},
      {TIOCM_CTS | TIOCM_CAR, 0x90},
      {TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CAR, 0xf0},
      // The outputs and the other states are not part of the register.
      {TIOCM_DTR | TIOCM_RTS | TIOCM_LE | TIOCM_ST | TIOCM_SR, 0x00},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ModemStatusByte(c.lines), c.byte) << std::hex << c.lines;
  }
}

TEST(ModemControl, StatesOfDtrAndRtsFromTheEnvironment) {
  struct Case {
    const char *dtr;
    const char *rts;
    bool dtrOn;
    bool rtsOn;
    const char *fault;
  };
  const Case cases[] = {
      {nullptr, nullptr, true, true, ""},
      {"", "", true, true, ""},
      {"0", nullptr, false, true, ""},
      {"1", "0", true, false, ""},
      {"0", "0", false, false, ""},
      {"2", "0", true, true, "LWCLK_DTR is '2', not 0 or 1"},
      {"1", "on", true, true, "LWCLK_RTS is 'on', not 0 or 1"},
      {"01", nullptr, true, true, "LWCLK_DTR is '01', not 0 or 1"},
  };
  for (const Case &c : cases) {
    ModemControl control;
    EXPECT_EQ(ModemControlFrom(c.dtr, c.rts, control), c.fault);
    if (*c.fault == '\0') {
      EXPECT_EQ(control.dtr, c.dtrOn);
      EXPECT_EQ(control.rts, c.rtsOn);
    }
  }
}

} // namespace

// Raw port I/O under rights the program file gives: only the receiver
// registers, and every port without such rights. (The opens with the real
// user's rights need a program file with capabilities or set-user-ID: the
// guest test vm.rights runs those.)
#include "platform/linux/user_rights.h"

#include <gtest/gtest.h>

namespace {

TEST(RawPortAllowed, WithRaisedRightsOnlyTheReceiverRegisters) {
  struct Case {
    std::uint16_t port;
    bool allowed;
  };
  const Case cases[] = {
      // Status registers of the parallel ports at 278h, 378h, 3BCh.
      {0x279, true},
      {0x379, true},
      {0x3bd, true},
      // Modem status registers of the UARTs at 3F8h, 2F8h, 3E8h, 2E8h.
      {0x3fe, true},
      {0x2fe, true},
      {0x3ee, true},
      {0x2ee, true},
      // Their neighbours: data and control registers, a UART's receive
      // buffer, line status and scratch registers.
      {0x278, false},
      {0x27a, false},
      {0x378, false},
      {0x37a, false},
      {0x3bc, false},
      {0x3be, false},
      {0x3f8, false},
      {0x3fd, false},
      {0x3ff, false},
      {0x2f8, false},
      {0x2ff, false},
      {0x3e8, false},
      {0x2e8, false},
      // The keyboard controller, the RTC's index and data, the guests' latch.
      {0x60, false},
      {0x64, false},
      {0x70, false},
      {0x71, false},
      {0xe0, false},
      {0x0, false},
      {0xffff, false},
      // A card's parallel port at d010h: its status register is not one of
      // the standard ones.
      {0xd011, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(RawPortAllowed(c.port, true), c.allowed) << std::hex << c.port;
    EXPECT_TRUE(RawPortAllowed(c.port, false)) << std::hex << c.port;
  }
}

TEST(RawPortAllowed, ThisProcessHasNoRaisedRights) {
  // The tests run as they were started: every port and no refusal text.
  ASSERT_FALSE(RaisedRights());
  EXPECT_EQ(RawPortRefusal(0x60), "");
  const AsRealUser user;
  EXPECT_TRUE(user.Held());
}

} // namespace

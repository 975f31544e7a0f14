#include "platform/linux/user_rights.h"

#include <algorithm>

namespace {

// The status registers of LPT1 to LPT3 and the modem status registers of
// COM1 to COM4: the registers a receiver is read at, whose reads change
// nothing.
constexpr std::uint16_t kReceiverRegisters[] = {0x279, 0x379, 0x3bd, 0x3fe, 0x2fe, 0x3ee, 0x2ee};

} // namespace

bool RawPortAllowed(std::uint16_t port, bool raised) {
  return !raised || std::find(std::begin(kReceiverRegisters), std::end(kReceiverRegisters), port) !=
                        std::end(kReceiverRegisters);
}

std::string RawPortRefusal(std::uint16_t port) {
  if (RawPortAllowed(port, RaisedRights())) {
    return "";
  }
  return "with the rights of the program file (capabilities or set-user-ID), raw port I/O "
         "reads only a parallel port's status register (0279h, 0379h, 03bdh) or a serial "
         "port's modem status register (03feh, 02feh, 03eeh, 02eeh)";
}

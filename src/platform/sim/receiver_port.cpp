// The I/O ports: one shows the receiver line, every other one reads ff.
#include "platform/sim/event_log.h"
#include "platform/sim/sim_state.h"

// No line of the simulated PC needs readying.
void PrepareReceiverPort(std::uint16_t) {}

std::uint8_t ReadPortByte(std::uint16_t port) {
  SimState &s = EnterOperation();
  std::uint8_t byte = 0xff;
  if (port == s.settings.port) {
    byte =
        s.settings.line.empty() ? TransmitterByte(s.transmitter, s.now) : LineByte(s.line, s.now);
  }
  if (s.settings.logTicks) {
    LogEvent(s.now, "Read %x %02x", static_cast<unsigned>(port), static_cast<unsigned>(byte));
  }
  return byte;
}

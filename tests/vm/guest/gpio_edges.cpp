// The edges of a GPIO line as the platform's GPIO layer (gpio_line.h) hands
// them out, built against libgpiod 1.6 and, in a build of its own, 2.x:
//
//   vm_gpio_edges CHIP LINE BIAS EDGES TIMEOUT_MS
//       requests LINE of CHIP (a name, a path, a number or a label) for both
//       edges with BIAS (as-is, disable, pull-down, pull-up), then prints
//       "library libgpiod VERSION", "level 0|1" (read once requested), one
//       "rising|falling MONOTONIC_NS" line per edge until EDGES edges, and
//       "timeout" when none came for TIMEOUT_MS. A failure: "error WHY",
//       status 2.
#include "platform/linux/gpio_line.h"
#include "platform/linux/port_route.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string &why) {
  std::printf("error %s\n", why.c_str());
  std::exit(2);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 6) {
    Fail("usage: vm_gpio_edges CHIP LINE BIAS EDGES TIMEOUT_MS");
  }
  // The line as a person names it for lwclk.exe, parsed as lwclk.exe does.
  const std::string entry =
      std::string("LWCLK_PORT_0=gpio:") + argv[1] + ":" + argv[2] + ":" + argv[3];
  const char *environment[] = {entry.c_str(), nullptr};
  const std::vector<NamedPort> named = NamedPorts(environment);
  if (named.size() != 1 || !named[0].route.fault.empty()) {
    Fail(named.empty() ? "not a line" : named[0].route.fault);
  }
  const PortRoute &route = named[0].route;
  const long edges = std::atol(argv[4]);
  const int timeoutMs = std::atoi(argv[5]);
  std::printf("library %s\n", GpioLibrary().c_str());
  GpioLine gpio;
  const std::string fault = OpenGpioEdges(route.device, route.gpioLine, route.bias, gpio);
  if (!fault.empty()) {
    Fail(fault);
  }
  std::uint8_t level = 0;
  int reason = 0;
  if (!ReadGpioLine(gpio, &level, &reason)) {
    Fail(std::strerror(reason));
  }
  std::printf("level %d\n", level != 0 ? 1 : 0);
  std::fflush(stdout);
  for (long count = 0; count < edges;) {
    // Edges already read from the descriptor first, then a wait on it.
    GpioEdge edge;
    const int got = WaitGpioEdge(gpio, 0, &edge, &reason);
    if (got < 0) {
      Fail(std::strerror(reason));
    }
    if (got == 1) {
      std::printf("%s %lld\n", edge.kind == GpioEdgeKind::Rising ? "rising" : "falling",
                  static_cast<long long>(edge.monotonicNs));
      ++count;
      continue;
    }
    pollfd p{GpioLineFd(gpio), POLLIN, 0};
    const int ready = poll(&p, 1, timeoutMs);
    if (ready < 0 && errno != EINTR) {
      Fail(std::strerror(errno));
    }
    if (ready == 0) {
      std::printf("timeout\n");
      break;
    }
  }
  CloseGpioLine(gpio);
  return 0;
}

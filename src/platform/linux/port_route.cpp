/*
 * Turns port addresses into routes without opening any device: it parses environment strings and
 * reads small text files under /proc and /sys. One path takes the named variables, where a value
 * that cannot be used travels on as text in the route's fault. The other searches the kernel's
 * listings, where an entry that is missing or unreadable just fails to match. Neither path calls
 * the other and nothing is kept between calls, so precedence is the caller's to settle.
 */
#include "platform/linux/port_route.h"

#include "platform/number_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// gpio:CHIP:LINE or gpio:CHIP:LINE:BIAS. The chip is everything up to the
// line, so a chip label with a colon in it still works.
void ParseGpio(std::string_view value, PortRoute &route) {
  route.way = PortWay::Gpio;
  std::string_view rest = value.substr(5); // after "gpio:"
  const std::size_t last = rest.rfind(':');
  // A bias is cut off only when the last word is one of the four. "gpiochip0:17:pull-up" leaves
  // "gpiochip0:17"; in "gpiochip0:17" the last word is "17", which matches none, so the text stays
  // whole. A misspelt bias also stays and then fails below as a line number.
  if (last != std::string_view::npos) {
    const std::string_view word = rest.substr(last + 1);
    const struct {
      const char *name;
      GpioBias bias;
    } biases[] = {{"as-is", GpioBias::AsIs},
                  {"disable", GpioBias::Disable},
                  {"pull-down", GpioBias::PullDown},
                  {"pull-up", GpioBias::PullUp}};
    for (const auto &b : biases) {
      if (word == b.name) {
        route.bias = b.bias;
        rest = rest.substr(0, last);
        break;
      }
    }
  }
  const std::size_t colon = rest.rfind(':');
  unsigned long line = 0;
  if (colon == std::string_view::npos || colon == 0 ||
      !ParseDecimal(rest.substr(colon + 1), 0xffff, &line)) {
    route.fault = "'" + std::string(value) +
                  "' is not gpio:CHIP:LINE or gpio:CHIP:LINE:BIAS "
                  "(BIAS as-is, disable, pull-down or pull-up)";
    return;
  }
  route.device = std::string(rest.substr(0, colon));
  route.gpioLine = static_cast<unsigned>(line);
}

PortRoute RouteForValue(std::string_view name, std::string_view value) {
  PortRoute route;
  route.origin = std::string(name);
  constexpr std::string_view gpio = "gpio:";
  // The match is exact and case-sensitive; any other value, even "gpio" without the colon, is
  // taken as a device path.
  if (value.substr(0, gpio.size()) == gpio) {
    ParseGpio(value, route);
  } else {
    route.way = PortWay::Device;
    route.device = std::string(value);
  }
  return route;
}

// A file that cannot be opened reads as "", which ParseKernelNumber refuses, so callers need no
// separate check.
std::string ReadSmallFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return "";
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

// The entries of `dir` that start with `prefix`, in a stable order
// (parport2 before parport10).
std::vector<std::string> EntriesOf(const std::filesystem::path &dir, std::string_view prefix) {
  std::vector<std::string> names;
  std::error_code error;
  // The error-code overloads keep a missing directory from throwing: the result is then empty, or
  // holds what was read before the failure.
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0) {
      names.push_back(name);
    }
  }
  // Directory order is unspecified, and the callers take the first match.
  std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return names;
}

// A number as the kernel prints it: decimal, or hexadecimal after "0x".
bool ParseKernelNumber(const std::string &text, unsigned long *value) {
  const char *start = text.c_str();
  char *end = nullptr;
  // strtoul reports overflow only through errno and never clears it, so an old error would look
  // like a failure here. Text after the number is accepted: "888\t1912\n" gives 888.
  errno = 0;
  *value = std::strtoul(start, &end, 0);
  return end != start && errno == 0;
}

bool ParallelAt(std::uint16_t base, const std::string &root, PortRoute &route) {
  const std::filesystem::path dir = root + "/proc/sys/dev/parport";
  for (const std::string &name : EntriesOf(dir, "parport")) {
    unsigned long number = 0;
    // The prefix filter guarantees the seven characters of "parport", so substr cannot throw.
    if (!ParseDecimal(std::string_view(name).substr(7), 0xffff, &number)) {
      continue; // not a port's directory ("default" holds the defaults)
    }
    // "888\t1912\n": the base and the base of the extended registers.
    unsigned long found = 0;
    if (!ParseKernelNumber(ReadSmallFile(dir / name / "base-addr"), &found) || found != base) {
      continue;
    }
    // The paths are written without `root`, as they are on the live system. The whole route is
    // replaced, and only on a match.
    route = {.way = PortWay::Parallel,
             .device = "/dev/" + name,
             .base = base,
             .origin = "/proc/sys/dev/parport/" + name + "/base-addr"};
    return true;
  }
  return false;
}

bool SerialAt(std::uint16_t base, const std::string &root, PortRoute &route) {
  const std::filesystem::path dir = root + "/sys/class/tty";
  for (const std::string &name : EntriesOf(dir, "")) {
    unsigned long found = 0;
    unsigned long type = 0;
    unsigned long ioType = 0;
    // Only a UART that is there (type 0: the driver found none) and is
    // reached by port I/O (io_type 0) has an I/O base.
    if (!ParseKernelNumber(ReadSmallFile(dir / name / "port"), &found) || found != base ||
        !ParseKernelNumber(ReadSmallFile(dir / name / "type"), &type) || type == 0 ||
        !ParseKernelNumber(ReadSmallFile(dir / name / "io_type"), &ioType) || ioType != 0) {
      continue;
    }
    route = {.way = PortWay::Serial,
             .device = "/dev/" + name,
             .base = base,
             .origin = "/sys/class/tty/" + name + "/port"};
    return true;
  }
  return false;
}

} // namespace

std::vector<NamedPort> NamedPorts(const char *const *environment) {
  std::vector<NamedPort> named;
  const std::size_t prefixLength = std::strlen(kPortVariablePrefix);
  for (const char *const *entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    // The prefix holds no '=', so once it matches, the name is at least as long as the prefix and
    // the substr below stays in range.
    if (equals == std::string_view::npos || equals + 1 == text.size() ||
        text.compare(0, prefixLength, kPortVariablePrefix) != 0) {
      continue;
    }
    const std::string_view name = text.substr(0, equals);
    std::uint16_t port = 0;
    if (!ParseHexPort(name.substr(prefixLength), &port)) {
      continue;
    }
    PortRoute route = RouteForValue(name, text.substr(equals + 1));
    // Compared by number, not spelling: LWCLK_PORT_3FE and LWCLK_PORT_03fe are both 1022. The
    // first entry stays, now with a fault, so each port is listed once.
    const auto same = std::find_if(named.begin(), named.end(),
                                   [port](const NamedPort &n) { return n.port == port; });
    if (same != named.end()) {
      same->route.fault = same->route.origin + " and " + route.origin + " both name this port";
      continue;
    }
    named.push_back({port, route});
  }
  return named;
}

// Port 379h is looked up as parport base 378h (888), then 3FEh as UART base 3F8h (1016).
PortRoute KernelPortRoute(std::uint16_t port, const std::string &root) {
  PortRoute route;
  // Below the lowest register the base wraps to an address no port has.
  if (ParallelAt(static_cast<std::uint16_t>(port - 1), root, route) ||
      SerialAt(static_cast<std::uint16_t>(port - 6), root, route)) {
    return route;
  }
  return PortRoute{};
}

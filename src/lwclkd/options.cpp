#include "lwclkd/options.h"

#include <cstring>
#include <sys/un.h>

#include "platform/hex_digit.h"

namespace {

bool ParseHex(const std::string &text, std::uint16_t *value) {
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
  }
  if (digits.empty() || digits.size() > 4) {
    return false;
  }
  unsigned v = 0;
  for (const char c : digits) {
    const int d = HexDigitValue(c);
    if (d < 0) {
      return false;
    }
    v = v * 16 + static_cast<unsigned>(d);
  }
  *value = static_cast<std::uint16_t>(v);
  return true;
}

bool ParseDecimal(const std::string &text, int highest, int *value) {
  if (text.empty() || text.size() > 9) {
    return false;
  }
  int v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    v = v * 10 + (c - '0');
  }
  if (v > highest) {
    return false;
  }
  *value = v;
  return true;
}

} // namespace

std::string ParseOptions(int argc, const char *const *argv, DaemonOptions &o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasValue = false;
    const std::size_t equals = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
      hasValue = true;
    }
    const bool takesValue = arg == "--port" || arg == "--bit" || arg == "--invert" ||
                            arg == "--sock" || arg == "--shm" || arg == "--replay" ||
                            arg == "--record";
    if (!takesValue) {
      if (hasValue) {
        return "option '" + arg + "' takes no value";
      }
      if (arg == "--verbose") {
        o.verbose = true;
      } else if (arg == "--help") {
        o.help = true;
      } else if (arg == "--version") {
        o.version = true;
      } else {
        return "unknown option '" + arg + "'";
      }
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= argc) {
        return "option '" + arg + "' needs a value";
      }
      value = argv[++i];
    }
    int number = 0;
    if (arg == "--port") {
      if (!ParseHex(value, &o.port)) {
        return "--port takes a port address in hex, 0 to ffff, not '" + value + "'";
      }
    } else if (arg == "--bit") {
      if (!ParseDecimal(value, 7, &number)) {
        return "--bit takes 0 to 7, not '" + value + "'";
      }
      o.bit = static_cast<std::int16_t>(number);
    } else if (arg == "--invert") {
      if (!ParseDecimal(value, 1, &number)) {
        return "--invert takes 0 or 1, not '" + value + "'";
      }
      o.invert = static_cast<std::int16_t>(number);
    } else if (arg == "--replay" || arg == "--record") {
      if (value.empty()) {
        return arg + " takes a file's path";
      }
      (arg == "--replay" ? o.replayPath : o.recordPath) = value;
    } else if (arg == "--sock") {
      if (value.empty() || value.size() >= sizeof(sockaddr_un{}.sun_path)) {
        return "--sock takes a socket's path of 1 to " +
               std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " bytes";
      }
      o.sockets.push_back(value);
    } else {
      if (!ParseDecimal(value, kHighestShmUnit, &number)) {
        return "--shm takes a unit, 0 to " + std::to_string(kHighestShmUnit) + ", not '" + value +
               "'";
      }
      o.shmUnits.push_back(number);
    }
  }
  return "";
}

std::string UsageText() {
  return "Usage: lwclkd [--port HEX] [--bit N] [--invert 0|1] [--sock PATH]... [--shm UNIT]...\n"
         "              [--verbose]\n"
         "A DCF77 reference clock for chronyd and ntpd: it reads the receiver on one bit of an\n"
         "I/O port, trusts a minute only when the next one agrees, and gives the time daemon one\n"
         "sample for every verified second edge. It sets no clock.\n"
         "\n"
         "  --port HEX     the port address of the receiver's input, as lwclk.exe -p (279)\n"
         "  --bit N        its bit, 0 to 7 (5)\n"
         "  --invert 0|1   1: a pulse reads as 0, 0: as 1 (1)\n"
         "  --sock PATH    send the samples to chronyd's socket (refclock SOCK PATH)\n"
         "                 --sock and --shm may be given more than once\n"
         "  --shm UNIT     write them into NTP shared memory segment UNIT (ntpd's refclock\n"
         "                 shm, chronyd's refclock SHM); a segment it makes is for its\n"
         "                 owner alone for units 0 and 1, for all from unit 2 on\n"
         "  --verbose      a line for every pulse besides the line for every minute\n"
         "  --help         this text\n"
         "  --version      the version\n"
         "\n"
         "The port is reached as lwclk.exe reaches it: LWCLK_PORT_<hex> may name a serial tty,\n"
         "/dev/parportN, gpio:CHIP:LINE[:BIAS] or a FIFO for it; else the parport or serial\n"
         "port the kernel has at that address, else raw port I/O. LWCLK_DTR and LWCLK_RTS\n"
         "(0 or 1) set a tty's output lines. It runs until SIGTERM or SIGINT.\n";
}

std::uint8_t BitMaskOf(const DaemonOptions &o) {
  return static_cast<std::uint8_t>(1u << o.bit);
}

std::uint8_t ActivePatternOf(const DaemonOptions &o) {
  return o.invert != 0 ? std::uint8_t{0} : BitMaskOf(o);
}

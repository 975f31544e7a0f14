// lwclkd's command line: the receiver as lwclk.exe's -p, -b and -i name
// it, where the samples go, how much the log says, and a line file to run
// through the chain instead of a receiver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DaemonOptions {
  std::uint16_t port = 0x279;
  std::int16_t bit = 5;
  std::int16_t invert = 1; // 1: a pulse reads as 0
  std::vector<std::string> sockets;
  std::vector<int> shmUnits;
  bool verbose = false;
  bool help = false;
  bool version = false;
  // "" where not given. replay "-" is standard input.
  std::string replay;  // a line file run through the chain in virtual time
  std::string record;  // the line as it is read, written as a line file
  std::string picture; // with replay: an SVG picture of the reception
};

// The highest shared-memory unit: its key, 0x4e545030 + UNIT, stays far
// inside a key's range.
inline constexpr int kHighestShmUnit = 65535;

// Fills `o` from argv[1] on (getopt_long): "--name VALUE" or
// "--name=VALUE", every name in full. "" or the usage error, in a few
// words ("unknown option '--foo'").
std::string ParseOptions(int argc, const char *const *argv, DaemonOptions &o);

// The text of --help.
std::string UsageText();

// The port byte's bit that carries the receiver and the value it has during
// a pulse, as lwclk.exe derives them from -b and -i.
std::uint8_t BitMaskOf(const DaemonOptions &o);
std::uint8_t ActivePatternOf(const DaemonOptions &o);

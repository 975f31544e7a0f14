// lwclkd's command line: the receiver as lwclk.exe's -p, -b and -i name
// it, where the samples go, and how much the log says.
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
  std::string replayPath; // --replay: a line file ("-": standard input) instead of the receiver
  std::string recordPath; // --record: the line as read, written into this line file
  bool verbose = false;
  bool help = false;
  bool version = false;
};

// The highest shared-memory unit: its key, 0x4e545030 + UNIT, stays far
// inside a key's range.
inline constexpr int kHighestShmUnit = 65535;

// Fills `o` from argv[1] on: "--name VALUE" or "--name=VALUE". "" or the
// usage error, in a few words ("unknown option '--foo'").
std::string ParseOptions(int argc, const char *const *argv, DaemonOptions &o);

// The text of --help.
std::string UsageText();

// The port byte's bit that carries the receiver and the value it has during
// a pulse, as lwclk.exe derives them from -b and -i.
std::uint8_t BitMaskOf(const DaemonOptions &o);
std::uint8_t ActivePatternOf(const DaemonOptions &o);

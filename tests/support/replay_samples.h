// The sample lines of `lwclkd --replay` (and of the frozen decoder the
// benchmarks compare it with): "T_US YYYY-MM-DDTHH:MM:SSZ LEAP", read with
// the tests' own calendar.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ReplaySample {
  std::int64_t us = 0;     // the edge, from the file's start
  std::int32_t minute = 0; // UTC minutes since 1970
  std::int16_t second = 0; // 60 in a leap second
  std::int16_t leap = 0;
};

// Parses one sample line; false when it is not one.
bool ParseSampleLine(const std::string &line, ReplaySample *s);

struct ReplayedFile {
  std::vector<ReplaySample> samples;
  int status = -1;
  std::string err;
  std::string fault; // "" or a line of standard output that is no sample line
};

// `program` --replay `path`, run to its end.
ReplayedFile ReplayFile(const std::string &program, const std::string &path);

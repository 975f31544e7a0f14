/*
 * Runs a program in replay mode on a line file and turns its output into samples. ReplayFile hands
 * each output line to ParseSampleLine, which accepts one exact layout only. A line that does not
 * fit does not end the reading: later samples are still collected, and `fault` keeps the first
 * such line.
 */
#include "replay_samples.h"

#include <sstream>

#include "dcf77_signal.h"
#include "run_program.h"

namespace {

// On failure `value` holds the digits read so far, so use it only after true.
bool Digits(const char *p, int n, int *value) {
  *value = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') {
      return false;
    }
    *value = *value * 10 + (p[i] - '0');
  }
  return true;
}

} // namespace

bool ParseSampleLine(const std::string &line, ReplaySample *s) {
  const std::size_t space = line.find(' ');
  // After the space come exactly 22 characters, as in "2026-03-10T07:01:00Z 0". Checking the
  // length first keeps the fixed offsets below inside the line.
  if (space == std::string::npos || space == 0 || space > 19 || line.size() != space + 23) {
    return false;
  }
  long long us = 0;
  for (std::size_t i = 0; i < space; ++i) {
    if (line[i] < '0' || line[i] > '9') {
      return false;
    }
    us = us * 10 + (line[i] - '0');
  }
  const char *p = line.c_str() + space + 1;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, leap = 0;
  if (!Digits(p, 4, &year) || p[4] != '-' || !Digits(p + 5, 2, &month) || p[7] != '-' ||
      !Digits(p + 8, 2, &day) || p[10] != 'T' || !Digits(p + 11, 2, &hour) || p[13] != ':' ||
      !Digits(p + 14, 2, &minute) || p[16] != ':' || !Digits(p + 17, 2, &second) || p[19] != 'Z' ||
      p[20] != ' ' || !Digits(p + 21, 1, &leap) || month < 1 || month > 12 || day < 1 || day > 31 ||
      year < 1970 || hour > 23 || minute > 59 || second > 60 || leap > 1) {
    return false;
  }
  // Written only once the whole line has passed, so a rejected line leaves `s` unchanged.
  s->us = us;
  s->minute = UtcMinute(year, month, day, hour, minute);
  s->second = static_cast<std::int16_t>(second);
  s->leap = static_cast<std::int16_t>(leap);
  return true;
}

ReplayedFile ReplayFile(const std::string &program, const std::string &path) {
  ProgramCall call;
  call.program = program;
  call.args = {"--replay", path};
  call.timeoutSeconds = 300;
  const ProgramRun run = RunProgram(call);
  ReplayedFile r;
  r.status = run.status;
  r.err = run.err;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    ReplaySample s;
    if (ParseSampleLine(line, &s)) {
      r.samples.push_back(s);
    } else if (r.fault.empty()) {
      r.fault = "not a sample line: '" + line + "'";
    }
  }
  return r;
}

#include "platform/sim/line_file.h"

#include <string>

#include "platform/line_tokens.h"

std::string SimParseLineText(std::string_view text, const std::string &name,
                             std::vector<LineSegment> &out) {
  out.clear();
  LineTokenReader reader;
  StartLineTokens(reader, name);
  const auto take = [&out](const LineToken &t) { out.push_back(LineSegment{t.byte, t.micros}); };
  if (!ReadLineTokens(reader, text, take) || !EndLineTokens(reader, take)) {
    return reader.fault;
  }
  return "";
}

// Durations become running end times: 10 ms and then 5 ms give the ends 10000 and 15000.
void StartLineSignal(LineSignal &line, const std::vector<LineSegment> &segments) {
  line.ends.clear();
  line.bytes.clear();
  std::int64_t end = 0;
  for (const LineSegment &s : segments) {
    end += s.micros;
    line.ends.push_back(end);
    line.bytes.push_back(s.byte);
  }
  line.cursor = 0;
}

// Needs at least one segment, which a successful SimParseLineText ensures. With the ends 10000 and
// 15000, time 9999 gives the first byte and 10000 the second, which also stays from 15000 on.
std::uint8_t LineByte(LineSignal &line, std::int64_t now) {
  // Segments are half-open, so a segment ending at `now` is already over;
  // empty ones are stepped over. The last byte holds after the last end.
  while (line.cursor + 1 < line.ends.size() && now >= line.ends[line.cursor]) {
    ++line.cursor;
  }
  return line.bytes[line.cursor];
}

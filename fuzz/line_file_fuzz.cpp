// The simulated PC's line-file parser on arbitrary bytes. A file it accepts
// must give a line that can be looked up over its whole length; one it
// refuses must get a single-line fault that names the file. Read in two
// pieces, as lwclkd's replay reads a pipe, it must give the same.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/line_tokens.h"
#include "platform/sim/line_file.h"
#include "platform/sim/sim_hooks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  std::vector<LineSegment> segments;
  const std::string fault = SimParseLineText(text, "fuzz.line", segments);
  {
    LineTokenReader reader;
    StartLineTokens(reader, "fuzz.line");
    std::size_t taken = 0;
    bool same = true;
    const auto take = [&](const LineToken &t) {
      same = same && taken < segments.size() && segments[taken].byte == t.byte &&
             segments[taken].micros == t.micros;
      ++taken;
    };
    const std::size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    if (ReadLineTokens(reader, text.substr(0, cut), take) &&
        ReadLineTokens(reader, text.substr(cut), take)) {
      EndLineTokens(reader, take);
    }
    FuzzRequire(reader.fault == fault, "two pieces give the fault the whole text gives");
    FuzzRequire(same && (!fault.empty() || taken == segments.size()),
                "two pieces give the segments the whole text gives");
  }
  if (!fault.empty()) {
    FuzzRequire(fault.rfind("fuzz.line", 0) == 0, "the fault names the file");
    FuzzRequire(fault.find('\n') == std::string::npos, "the fault is one line");
    return 0;
  }
  FuzzRequire(!segments.empty(), "an accepted file has a segment");
  std::int64_t total = 0;
  for (const LineSegment &s : segments) {
    FuzzRequire(s.micros >= 0, "no negative duration");
    FuzzRequire(s.micros <= std::numeric_limits<std::int64_t>::max() - total, "length fits");
    total += s.micros;
  }

  LineSignal line;
  StartLineSignal(line, segments);
  // Time only moves forward: look up the start, each segment's start, and past the end.
  FuzzRequire(LineByte(line, 0) == segments.front().byte || segments.front().micros == 0,
              "the first byte shows at time 0");
  std::int64_t start = 0;
  for (const LineSegment &s : segments) {
    const std::uint8_t b = LineByte(line, start);
    FuzzRequire(s.micros == 0 || b == s.byte, "each segment's byte shows at its start");
    start += s.micros;
  }
  FuzzRequire(LineByte(line, total) == segments.back().byte, "the last byte holds");
  FuzzRequire(LineByte(line, std::numeric_limits<std::int64_t>::max()) == segments.back().byte,
              "the last byte holds for ever");
  return 0;
}

/*
 * Turns text of BYTE:DURATION tokens into segments and plays them back as a byte that depends on
 * the virtual time. SimParseLineText checks and collects the segments, StartLineSignal turns their
 * durations into end times, and LineByte looks up the byte for a moment. The look-up moves a
 * cursor forward only, so the times passed to it must not go back until StartLineSignal resets it.
 */
#include "platform/sim/line_file.h"

#include <limits>
#include <string>

#include "platform/hex_digit.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// "" or what is wrong with the token.
std::string ParseToken(std::string_view token, LineSegment &segment) {
  const std::size_t colon = token.find(':');
  if (colon == std::string_view::npos) {
    return "expected BYTE:DURATION";
  }
  const std::string_view byte = token.substr(0, colon);
  if (byte.size() != 2 || HexDigitValue(byte[0]) < 0 || HexDigitValue(byte[1]) < 0) {
    return "the byte is not two hexadecimal digits";
  }
  // The first digit is the high one: "3f" gives 3 * 16 + 15 = 63.
  segment.byte = static_cast<std::uint8_t>(HexDigitValue(byte[0]) * 16 + HexDigitValue(byte[1]));

  const std::string_view duration = token.substr(colon + 1);
  std::size_t digits = 0;
  while (digits < duration.size() && duration[digits] >= '0' && duration[digits] <= '9') {
    ++digits;
  }
  if (digits == 0) {
    return "the duration is not a decimal number";
  }
  const std::string_view unit = duration.substr(digits);
  std::int64_t scale = 0;
  if (unit == "us") {
    scale = 1;
  } else if (unit == "ms") {
    scale = 1000;
  } else if (unit == "s") {
    scale = 1'000'000;
  } else {
    return "the duration's unit is not us, ms or s";
  }
  // The largest count of this unit that still fits once scaled to microseconds; for "s" it is
  // 9223372036854.
  const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / scale;
  std::int64_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int d = duration[i] - '0';
    // Tested before the multiplication, which could itself overflow. With the limit for "s" and
    // value 922337203685, a next digit 4 passes, but 5 lowers the bound to 922337203684 and is
    // refused.
    if (value > (limit - d) / 10) {
      return "the duration is too long";
    }
    value = value * 10 + d;
  }
  segment.micros = value * scale;
  return "";
}

} // namespace

std::string SimParseLineText(std::string_view text, const std::string &name,
                             std::vector<LineSegment> &out) {
  out.clear();
  std::int64_t total = 0;
  int lineNumber = 1;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string_view line = text.substr(pos, end - pos);
    const std::size_t hash = line.find('#');
    if (hash != std::string_view::npos) {
      line = line.substr(0, hash);
    }
    std::size_t i = 0;
    while (i < line.size()) {
      if (IsBlank(line[i])) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < line.size() && !IsBlank(line[j])) {
        ++j;
      }
      const std::string_view token = line.substr(i, j - i);
      LineSegment segment;
      const std::string fault = ParseToken(token, segment);
      if (!fault.empty()) {
        // On a fault, out still holds the segments read before it, so it is complete only when ""
        // is returned.
        return name + ":" + std::to_string(lineNumber) + ": " + fault + ": '" + std::string(token) +
               "'";
      }
      // Keeps the sum of all durations within 64 bits, so that the running end times in
      // StartLineSignal cannot overflow.
      if (segment.micros > std::numeric_limits<std::int64_t>::max() - total) {
        return name + ":" + std::to_string(lineNumber) + ": the line runs too long: '" +
               std::string(token) + "'";
      }
      total += segment.micros;
      out.push_back(segment);
      i = j;
    }
    // For a last line without a newline this steps past the end of the text, which ends the loop.
    pos = end + 1;
    ++lineNumber;
  }
  if (out.empty()) {
    return name + ": no segment in the file";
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

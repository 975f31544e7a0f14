// Reading the simulated PC's configuration from its LWCLK_SIM_* values.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "platform/hex_digit.h"
#include "platform/sim/sim_hooks.h"
#include "platform/sim/transmitter.h"

namespace {

// Reads exactly `count` digits from `pos`; a sign or a blank fails. `value` is overwritten before
// the digits are checked, so it means nothing after a false return. There is no overflow check:
// the callers ask for four digits at most.
bool ParseDigits(std::string_view text, std::size_t pos, std::size_t count, std::int32_t &value) {
  if (pos + count > text.size()) {
    return false;
  }
  value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// "YYYY-MM-DD HH:MM:SS", with ".mmm" after it when `millis` allows it.
bool ParseDateTime(std::string_view text, bool millis, CivilTime &t) {
  static const char kShape[] = "dddd-dd-dd dd:dd:dd";
  // sizeof counts the terminating NUL as well, hence the minus one: 19 characters, or 23 with the
  // milliseconds.
  const std::size_t base = sizeof kShape - 1;
  if (!(text.size() == base || (millis && text.size() == base + 4 && text[base] == '.'))) {
    return false;
  }
  // Only the separators are compared here. A place marked d may still hold any character until
  // ParseDigits reads it.
  for (std::size_t i = 0; i < base; ++i) {
    if (kShape[i] != 'd' && text[i] != kShape[i]) {
      return false;
    }
  }
  std::int32_t ms = 0;
  if (!ParseDigits(text, 0, 4, t.year) || !ParseDigits(text, 5, 2, t.month) ||
      !ParseDigits(text, 8, 2, t.day) || !ParseDigits(text, 11, 2, t.hour) ||
      !ParseDigits(text, 14, 2, t.minute) || !ParseDigits(text, 17, 2, t.second) ||
      (text.size() > base && !ParseDigits(text, base + 1, 3, ms))) {
    return false;
  }
  // Exactly three digits follow the point, so ".250" gives 250 and then 250000 µs; without them
  // `ms` is still 0. Digits alone would let a month 13 through, so IsValidCivil decides the
  // result.
  t.micros = ms * 1000;
  return IsValidCivil(t);
}

bool ParseFlag(std::string_view text, bool &value) {
  if (text == "0" || text == "1") {
    value = text == "1";
    return true;
  }
  return false;
}

// At most four digits keep the value within 16 bits, so the cast below loses nothing: "3fe" runs
// 3, 63, 1022. A prefixed "0x279" is refused for its length. `port` is written on success only,
// which leaves the default in place otherwise.
bool ParsePort(std::string_view text, std::uint16_t &port) {
  if (text.empty() || text.size() > 4) {
    return false;
  }
  unsigned value = 0;
  for (char c : text) {
    const int d = HexDigitValue(c);
    if (d < 0) {
      return false;
    }
    value = value * 16 + static_cast<unsigned>(d);
  }
  port = static_cast<std::uint16_t>(value);
  return true;
}

// Takes no minus sign, so the -1 that means "never" cannot be typed; it comes from leaving the
// variable unset.
bool ParseMicros(std::string_view text, std::int64_t &value) {
  if (text.empty()) {
    return false;
  }
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    const int d = c - '0';
    // Tests before multiplying, because signed overflow is undefined. The maximum ends in 7: with
    // 922337203685477580 read so far, a next digit 7 still fits and an 8 is refused.
    if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10) {
      return false;
    }
    value = value * 10 + d;
  }
  return true;
}

// Names must match exactly, with no blanks around the commas. "dostime,rtcdate" gives 1 | 8 = 9,
// and a repeated name changes nothing.
bool ParseRefusals(std::string_view text, unsigned &refuse) {
  refuse = 0;
  std::size_t pos = 0;
  while (true) {
    const std::size_t comma = text.find(',', pos);
    const std::string_view name =
        text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    if (name == "dostime") {
      refuse |= kRefuseDosTime;
    } else if (name == "dosdate") {
      refuse |= kRefuseDosDate;
    } else if (name == "rtctime") {
      refuse |= kRefuseRtcTime;
    } else if (name == "rtcdate") {
      refuse |= kRefuseRtcDate;
    } else {
      return false;
    }
    if (comma == std::string_view::npos) {
      return true;
    }
    // After a trailing comma `pos` equals the text's size, which substr accepts; the empty name it
    // yields is then refused.
    pos = comma + 1;
  }
}

// False with errno set when the file cannot be opened or read.
bool ReadWholeFile(const std::string &path, std::string &text) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return false;
  }
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, n);
  }
  // fread returns 0 at the end of the file and on an error alike; ferror tells the two apart.
  const bool failed = std::ferror(file) != 0;
  // fclose may change errno, and the caller turns it into the fault's text, so the read's value is
  // kept across the call.
  const int error = errno;
  std::fclose(file);
  errno = error;
  return !failed;
}

std::string Fault(const char *variable, std::string_view value, const char *what) {
  return std::string(variable) + "=" + std::string(value) + ": " + what;
}

} // namespace

// Stops at the first fault, leaving `out` partly filled. The order matters in one place: the
// clock's default depends on the transmitter start and the line, so both are read before it.
std::string SimReadSettings(SimSettings &out,
                            const std::function<const char *(const char *)> &lookup) {
  out = SimSettings{};
  // An empty value counts as unset, so that a caller can blank a variable.
  auto get = [&lookup](const char *name) -> std::string_view {
    // The view points into the string that `lookup` returned, without a copy, so that string must
    // last until its value has been used. A null pointer needs its own case, as a string_view
    // cannot be built from one.
    const char *value = lookup(name);
    return value == nullptr ? std::string_view{} : std::string_view{value};
  };

  const std::string_view port = get("LWCLK_SIM_PORT");
  if (!port.empty() && !ParsePort(port, out.port)) {
    return Fault("LWCLK_SIM_PORT", port, "not a port address of 1 to 4 hexadecimal digits");
  }

  const std::string_view dcf = get("LWCLK_SIM_DCF");
  if (!dcf.empty()) {
    CivilTime legal;
    if (!ParseDateTime(dcf, true, legal)) {
      return Fault("LWCLK_SIM_DCF", dcf,
                   "not a date and time \"YYYY-MM-DD HH:MM:SS\" with optional \".mmm\"");
    }
    // For example, 2025-03-30 02:30:00 is a valid date and time but fails here, since clocks went
    // from 02:00 to 03:00 that night.
    if (!UtcFromGermanLegal(legal, out.transmitterStartUtc)) {
      return Fault("LWCLK_SIM_DCF", dcf, "German legal time skips this hour");
    }
  } else {
    out.transmitterStartUtc = std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  }

  const std::string_view linePath = get("LWCLK_SIM_LINE");
  if (!linePath.empty()) {
    std::string text;
    if (!ReadWholeFile(std::string(linePath), text)) {
      return Fault("LWCLK_SIM_LINE", linePath,
                   (std::string("cannot read the line file: ") + std::strerror(errno)).c_str());
    }
    // This fault already names the file and the line, so it is passed on without the variable's
    // name.
    const std::string fault = SimParseLineText(text, std::string(linePath), out.line);
    if (!fault.empty()) {
      return fault;
    }
  }

  const std::string_view clock = get("LWCLK_SIM_CLOCK");
  if (!clock.empty()) {
    CivilTime t;
    if (!ParseDateTime(clock, false, t)) {
      return Fault("LWCLK_SIM_CLOCK", clock, "not a date and time \"YYYY-MM-DD HH:MM:SS\"");
    }
    // The fields are taken as they stand, with no zone conversion: the DOS clock knows only its
    // fields.
    out.clockStart = MicrosFromCivil(t);
  } else if (out.line.empty()) {
    // By default the DOS clock agrees with the transmitter at virtual time 0.
    out.clockStart = GermanLegalFromUtc(out.transmitterStartUtc);
  } else {
    // With a line file the transmitter does not run, so its start says nothing about the signal; a
    // fixed date keeps the clock the same from run to run.
    out.clockStart = MicrosFromCivil(CivilTime{2000, 1, 1, 0, 0, 0, 0});
  }

  const std::string_view breakAt = get("LWCLK_SIM_BREAK");
  if (!breakAt.empty() && !ParseMicros(breakAt, out.breakAt)) {
    return Fault("LWCLK_SIM_BREAK", breakAt, "not a virtual time in microseconds");
  }

  const std::string_view refuse = get("LWCLK_SIM_REFUSE");
  if (!refuse.empty() && !ParseRefusals(refuse, out.refuse)) {
    return Fault("LWCLK_SIM_REFUSE", refuse,
                 "not a comma-separated list of dostime, dosdate, rtctime, rtcdate");
  }

  const std::string_view realtime = get("LWCLK_SIM_REALTIME");
  if (!realtime.empty() && !ParseFlag(realtime, out.realtime)) {
    return Fault("LWCLK_SIM_REALTIME", realtime, "not 0 or 1");
  }

  // Any text is accepted here; a path that cannot be created shows up in SimReset.
  out.logPath = std::string(get("LWCLK_SIM_LOG"));

  const std::string_view logTicks = get("LWCLK_SIM_LOG_TICKS");
  if (!logTicks.empty() && !ParseFlag(logTicks, out.logTicks)) {
    return Fault("LWCLK_SIM_LOG_TICKS", logTicks, "not 0 or 1");
  }
  return "";
}

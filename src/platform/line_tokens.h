// Line files: the receiver line as text, one BYTE:DURATION token per run of
// equal bytes ("df:100ms", units us, ms or s), tokens apart by blanks and
// line breaks, '#' starting a comment to the end of its line. Read here as a
// stream, piece after piece as they come from a file or a pipe, so that a
// file of any length is parsed in a fixed amount of memory; and written,
// token by token. Nothing here reaches a machine: the simulated PC, lwclkd's
// replay and recorder, lwclk.exe's recorder, the benchmarks and the tests
// share this one copy. Everything is inline in this header.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "platform/hex_digit.h"

// One run of the line: `byte` for `micros` microseconds.
struct LineToken {
  std::uint8_t byte = 0xff;
  std::int64_t micros = 0;
};

struct LineTokenReader {
  std::string name;            // the file, as the fault names it
  std::int64_t lineNumber = 1; // of the text read last
  std::int64_t totalMicros = 0;
  std::int64_t tokens = 0;
  bool inComment = false;
  std::string cut;   // a token that the end of a piece cut off, until its rest comes
  std::string fault; // "" or the one-line fault: "name:line: what: 'token'"
};

// The longest text FormatLineToken writes.
inline constexpr std::size_t kLineTokenTextMax = 32;

namespace line_tokens_detail {

enum CharKind : std::uint8_t { kTokenChar, kBlank, kLineBreak, kComment };

struct CharKinds {
  CharKind of[256] = {};
  constexpr CharKinds() {
    for (const unsigned char c : {' ', '\t', '\r', '\v', '\f'}) {
      of[c] = kBlank;
    }
    of[static_cast<unsigned char>('\n')] = kLineBreak;
    of[static_cast<unsigned char>('#')] = kComment;
  }
};
inline constexpr CharKinds kKinds{};

inline CharKind KindOf(char c) {
  return kKinds.of[static_cast<unsigned char>(c)];
}

// nullptr, or what is wrong with the token.
inline const char *ParseToken(std::string_view token, LineToken &out) {
  const std::size_t colon = token.find(':');
  if (colon == std::string_view::npos) {
    return "expected BYTE:DURATION";
  }
  const std::string_view byte = token.substr(0, colon);
  if (byte.size() != 2 || HexDigitValue(byte[0]) < 0 || HexDigitValue(byte[1]) < 0) {
    return "the byte is not two hexadecimal digits";
  }
  out.byte = static_cast<std::uint8_t>(HexDigitValue(byte[0]) * 16 + HexDigitValue(byte[1]));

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
  const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / scale;
  std::int64_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int d = duration[i] - '0';
    if (value > (limit - d) / 10) {
      return "the duration is too long";
    }
    value = value * 10 + d;
  }
  out.micros = value * scale;
  return nullptr;
}

// One whole token: handed on, or the reader's fault set.
template <class Take> bool Accept(LineTokenReader &r, std::string_view text, Take &take) {
  LineToken token;
  const char *fault = ParseToken(text, token);
  if (fault == nullptr && token.micros > std::numeric_limits<std::int64_t>::max() - r.totalMicros) {
    fault = "the line runs too long";
  }
  if (fault != nullptr) {
    r.fault = r.name + ":" + std::to_string(r.lineNumber) + ": " + fault + ": '" +
              std::string(text) + "'";
    return false;
  }
  r.totalMicros += token.micros;
  ++r.tokens;
  take(token);
  return true;
}

} // namespace line_tokens_detail

inline void StartLineTokens(LineTokenReader &r, std::string name) {
  r = LineTokenReader{};
  r.name = std::move(name);
}

// The next piece of the file: each whole token in it goes to `take` (called
// as take(const LineToken &)), in order; a token the piece's end cuts off
// waits for the next piece. false once a fault is found (r.fault; nothing
// after the faulty token is taken), and for every piece after it.
template <class Take> bool ReadLineTokens(LineTokenReader &r, std::string_view piece, Take &&take) {
  using namespace line_tokens_detail;
  if (!r.fault.empty()) {
    return false;
  }
  const char *p = piece.data();
  const char *const end = p + piece.size();
  if (!r.cut.empty()) {
    const char *q = p;
    while (q < end && KindOf(*q) == kTokenChar) {
      ++q;
    }
    r.cut.append(p, q);
    if (q == end) {
      return true;
    }
    if (!Accept(r, r.cut, take)) {
      return false;
    }
    r.cut.clear();
    p = q;
  }
  while (p < end) {
    if (r.inComment) {
      const void *lineEnd = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
      if (lineEnd == nullptr) {
        return true;
      }
      r.inComment = false;
      p = static_cast<const char *>(lineEnd);
    }
    switch (KindOf(*p)) {
    case kLineBreak:
      ++r.lineNumber;
      ++p;
      continue;
    case kBlank:
      ++p;
      continue;
    case kComment:
      r.inComment = true;
      ++p;
      continue;
    case kTokenChar:
      break;
    }
    const char *q = p + 1;
    while (q < end && KindOf(*q) == kTokenChar) {
      ++q;
    }
    if (q == end) {
      r.cut.assign(p, q);
      return true;
    }
    if (!Accept(r, std::string_view(p, static_cast<std::size_t>(q - p)), take)) {
      return false;
    }
    p = q;
  }
  return true;
}

// The end of the file: the token it ends in, if any, goes to `take`. false
// with the fault where that token is faulty or the file held no token.
template <class Take> bool EndLineTokens(LineTokenReader &r, Take &&take) {
  if (!r.fault.empty()) {
    return false;
  }
  if (!r.cut.empty()) {
    if (!line_tokens_detail::Accept(r, r.cut, take)) {
      return false;
    }
    r.cut.clear();
  }
  if (r.tokens == 0) {
    r.fault = r.name + ": no segment in the file";
    return false;
  }
  return true;
}

// "df:100000us\n" into `out` (kLineTokenTextMax bytes at least); its length.
// Async-signal-safe: it calls nothing.
inline std::size_t FormatLineToken(std::uint8_t byte, std::int64_t micros, char *out) {
  constexpr char kHex[] = "0123456789abcdef";
  std::size_t n = 0;
  out[n++] = kHex[byte >> 4];
  out[n++] = kHex[byte & 15];
  out[n++] = ':';
  char digits[24];
  std::size_t count = 0;
  std::uint64_t value = micros > 0 ? static_cast<std::uint64_t>(micros) : 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) {
    out[n++] = digits[--count];
  }
  out[n++] = 'u';
  out[n++] = 's';
  out[n++] = '\n';
  return n;
}

// The line-file reader fed piece by piece, as lwclkd's replay reads a pipe:
// however the text is cut, it gives the tokens and the fault that the whole
// text gives (the whole text's are checked literally in sim_config_test).
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/line_tokens.h"

namespace {

struct Parsed {
  std::vector<LineToken> tokens;
  std::string fault;
};

bool operator==(const Parsed &a, const Parsed &b) {
  if (a.fault != b.fault || a.tokens.size() != b.tokens.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.tokens.size(); ++i) {
    if (a.tokens[i].byte != b.tokens[i].byte || a.tokens[i].micros != b.tokens[i].micros) {
      return false;
    }
  }
  return true;
}

// `text` in pieces that end at each of `cuts` (ascending offsets).
Parsed ParseInPieces(const std::string &text, const std::vector<std::size_t> &cuts) {
  Parsed p;
  LineTokenReader reader;
  StartLineTokens(reader, "f.txt");
  const auto take = [&p](const LineToken &t) { p.tokens.push_back(t); };
  std::size_t from = 0;
  bool ok = true;
  for (std::size_t i = 0; i <= cuts.size() && ok; ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : text.size();
    ok = ReadLineTokens(reader, std::string_view(text).substr(from, to - from), take);
    from = to;
  }
  if (ok) {
    EndLineTokens(reader, take);
  }
  p.fault = reader.fault;
  return p;
}

TEST(LineTokens, PiecesGiveWhatTheWholeTextGives) {
  const std::string texts[] = {
      "# header\nff:1s\tdf:100ms   # comment\n\nFF:0us Ab:250us\r\ndf:0000000000012ms",
      "ff:1s#df:2s\ndf:3s",
      "ff:1s\n\n  df100ms",
      "ff:1s\ngg:1s",
      "ff:10min df:1s",
      "ff:9223372036854775807us\ndf:1us",
      "# only a comment\n\n",
      "",
      "df:5ms",
  };
  for (const std::string &text : texts) {
    const Parsed whole = ParseInPieces(text, {});
    // Every cut into two pieces, and every byte a piece of its own.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      EXPECT_TRUE(ParseInPieces(text, {cut}) == whole) << text << " cut at " << cut;
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < text.size(); ++i) {
      everyByte.push_back(i);
    }
    EXPECT_TRUE(ParseInPieces(text, everyByte) == whole) << text;
  }
  // The line numbers go on over the pieces.
  EXPECT_EQ(ParseInPieces("ff:1s\n\ndf:1s\n# x\n  zz", {3, 8, 14}).fault,
            "f.txt:5: expected BYTE:DURATION: 'zz'");
}

TEST(LineTokens, WrittenTokensReadBack) {
  std::mt19937_64 rng(7);
  std::string text;
  Parsed written;
  // Durations of every order of magnitude up to 2^40 us; one of the
  // longest a token can hold ends the file, with no room for more.
  for (int i = 0; i < 2000; ++i) {
    const LineToken t{static_cast<std::uint8_t>(rng()),
                      static_cast<std::int64_t>(rng() >> (24 + rng() % 40))};
    written.tokens.push_back(t);
  }
  written.tokens.push_back({0xdf, 0});
  std::int64_t total = 0;
  for (const LineToken &t : written.tokens) {
    total += t.micros;
  }
  written.tokens.push_back({0xff, std::numeric_limits<std::int64_t>::max() - total});
  for (const LineToken &t : written.tokens) {
    char buffer[kLineTokenTextMax];
    text.append(buffer, FormatLineToken(t.byte, t.micros, buffer));
  }
  EXPECT_TRUE(ParseInPieces(text, {text.size() / 3}) == written);
}

} // namespace

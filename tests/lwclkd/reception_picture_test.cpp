// lwclkd --replay FILE --picture OUT.svg: lines of the tests' encoder (clean,
// noisy, without a signal) drawn, each SVG rendered to PNG by librsvg's
// rsvg-convert and the raster's cells read back from its pixels against the
// encoder's own bits; headless Chromium opens one and shows the same cells.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "chromium_screenshot.h"
#include "host_tools.h"
#include "played_signal.h"
#include "png_pixels.h"
#include "run_program.h"
#include "scratch_files.h"

namespace {

// The picture's palette, as its legend shows it.
const char kOne[] = "#1f4fb4";
const char kOneUnsure[] = "#93aee6";
const char kZero[] = "#f08c1e";
const char kZeroUnsure[] = "#f8cd95";
const char kNoMark[] = "#ffffff";
const char kNoSignal[] = "#c8c8c8";
const char kNotRead[] = "#eeeeee";
const char kFrame[] = "#e0007a";
const char kSearching[] = "#9e9e9e";
const char kLocked[] = "#2e9b45";

// Where the raster lies: second s of row r (rows of `pitch` px).
int CellLeft(int s) {
  return 470 + 11 * s;
}
int CellTop(int row, double pitch) {
  return static_cast<int>(140 + pitch * row);
}

bool Looks(const Rgb &pixel, const char *colour) {
  return ColourDistance(pixel, RgbOf(colour)) <= 10;
}

// The cell's shade: which of the palette's colours its middle shows, or "".
std::string ShadeAt(const PngPixels &png, int row, int s, double pitch) {
  const Rgb pixel =
      PixelAt(png, CellLeft(s) + 5, CellTop(row, pitch) + static_cast<int>(pitch / 2));
  for (const char *c : {kOne, kOneUnsure, kZero, kZeroUnsure, kNoMark, kNoSignal, kNotRead}) {
    if (Looks(pixel, c)) {
      return c;
    }
  }
  return "";
}

bool FramedAt(const PngPixels &png, int row, int s, double pitch) {
  return Looks(PixelAt(png, CellLeft(s) + 1, CellTop(row, pitch) + static_cast<int>(pitch / 2)),
               kFrame);
}

// The line as a line file: ff idle, df during a pulse, as the default
// hook-up reads them.
std::string LineFileText(const PlayedLine &line, const Clocks &clocks) {
  std::string text = "# the tests' encoder\n";
  std::int64_t from = clocks.rawAtStart;
  bool active = false;
  const auto token = [&](std::int64_t until) {
    if (until > from) {
      char t[40];
      std::snprintf(t, sizeof t, "%s:%lldus\n", active ? "df" : "ff",
                    static_cast<long long>((until - from) / 1000));
      text += t;
    }
    from = until;
  };
  for (const LineEdge &e : line.edges) {
    token(e.at.raw);
    active = e.active;
  }
  token(line.end.raw);
  return text;
}

struct Drawn {
  ProgramRun replay;
  ProgramRun render;
  std::string svgPath;
  std::string svg;
  PngPixels png;
};

// The line replayed with --picture, its SVG rendered by rsvg-convert.
Drawn Draw(const std::string &dir, const std::string &name, const PlayedLine &line,
           const Clocks &clocks, const std::string &rsvg) {
  Drawn d;
  const std::string linePath = dir + "/" + name + ".line";
  d.svgPath = dir + "/" + name + ".svg";
  WriteFile(linePath, LineFileText(line, clocks));
  d.replay = RunProgram(ProgramCall{.program = LWCLKD,
                                    .args = {"--replay", linePath, "--picture", d.svgPath},
                                    .timeoutSeconds = 120});
  d.svg = ReadFile(d.svgPath);
  const std::string png = dir + "/" + name + ".png";
  d.render = RunProgram(ProgramCall{.program = rsvg, .args = {"-o", png, d.svgPath}});
  d.png = ReadPng(png);
  return d;
}

// Minutes of the encoder from 08:00:40 UTC on 10 March 2026: the raster's
// row r is UTC minute 08:00 + r.
struct Signal {
  std::vector<PlayedMinute> minutes;
  Clocks clocks;
  PlayedLine line;
};

Signal EncodedMinutes(int count) {
  Signal s;
  s.minutes = Minutes(UtcMinute(2026, 3, 10, 8, 0), count);
  s.line = Play(s.minutes, s.clocks, 40);
  return s;
}

// The encoder's shade for second s of a minute: its bit, or no mark.
const char *TrueShade(const PlayedMinute &m, int s) {
  const int bit = m.telegram[static_cast<std::size_t>(s)];
  return bit == NoPulse ? kNoMark : bit != 0 ? kOne : kZero;
}

void ExpectRendered(const Drawn &d, const std::string &what) {
  ASSERT_EQ(d.replay.status, 0) << what << d.replay.err;
  ASSERT_EQ(d.render.status, 0) << what << d.render.err;
  EXPECT_EQ(d.render.err, "") << what;
  ASSERT_EQ(d.png.fault, "") << what;
  ASSERT_EQ(d.png.width, 1200) << what;
  ASSERT_EQ(d.png.height, 800) << what;
  EXPECT_EQ(d.svg.find("<script"), std::string::npos) << what;
  EXPECT_EQ(d.svg.find("href"), std::string::npos) << what;
}

// A clean line: after the first minute, every cell is the encoder's bit,
// sure, and second 59 has no mark; the lock searches, then holds to the
// end. Chromium draws the same cells. (The last row's seconds are read
// only up to a few seconds before the file's end.)
TEST(ReceptionPicture, ACleanLineShowsTheEncodersBitsInEveryRow) {
  LWCLK_REQUIRE_TOOL(rsvg, "rsvg-convert");
  ScratchDir dir;
  const Signal signal = EncodedMinutes(7);
  const Drawn d = Draw(dir.path, "clean", signal.line, signal.clocks, rsvg);
  ExpectRendered(d, "clean");
  const double pitch = 14; // seven rows
  for (int row = 1; row < 6; ++row) {
    for (int s = 0; s < 60; ++s) {
      EXPECT_EQ(ShadeAt(d.png, row, s, pitch), TrueShade(signal.minutes[row], s))
          << "row " << row << " second " << s;
      EXPECT_FALSE(FramedAt(d.png, row, s, pitch)) << "row " << row << " second " << s;
    }
    EXPECT_EQ(ShadeAt(d.png, row, 60, pitch), kNotRead) << "no leap second in row " << row;
  }
  // Before 08:00:40 nothing was read.
  EXPECT_EQ(ShadeAt(d.png, 0, 10, pitch), kNotRead);
  EXPECT_TRUE(Looks(PixelAt(d.png, 112, 592), kSearching));
  EXPECT_TRUE(Looks(PixelAt(d.png, 1177, 592), kLocked));
  EXPECT_TRUE(std::regex_search(
      d.svg, std::regex("locked after [0-9]+ min [0-9]+ s; [0-9]{3} samples; signal present "
                        "(9[0-9]|100) %")))
      << d.svg.substr(0, 1200);
  EXPECT_NE(d.svg.find("6 min 20 s of line, 10.03.2026 08:00:40 to 08:07:00 UTC"),
            std::string::npos);

  // Headless Chromium: a new empty profile, no network but loopback.
  const std::string chromium = FindTool("chromium");
  if (chromium.empty()) {
    LWCLK_SKIP_OR_FAIL("chromium is not installed");
  }
  const std::string shot = dir.path + "/chromium.png";
  const ProgramRun browser = RunProgram(
      ChromiumScreenshot(chromium, dir.path + "/profile", shot, "file://" + d.svgPath, 90));
  ASSERT_EQ(browser.status, 0) << DescribeEnd(browser) << browser.err;
  const PngPixels seen = ReadPng(shot);
  ASSERT_EQ(seen.fault, "") << browser.err;
  for (int s = 0; s < 60; ++s) {
    EXPECT_EQ(ShadeAt(seen, 3, s, pitch), TrueShade(signal.minutes[3], s)) << "second " << s;
  }
  EXPECT_TRUE(Looks(PixelAt(seen, 1177, 592), kLocked));
}

// Each millisecond random with probability 0.8: once locked, a cell is
// framed exactly where it shows the other bit than the encoder sent for
// the time (seconds 0, 16 to 18 and 20 to 58: the weather bits and the leap
// second's announcement are no part of the locked time), and most cells
// show the right one.
TEST(ReceptionPicture, ANoisyLineFramesTheCellsThatReadTheOtherBit) {
  LWCLK_REQUIRE_TOOL(rsvg, "rsvg-convert");
  ScratchDir dir;
  const int count = 16;
  Signal signal = EncodedMinutes(count);
  const PlayedLine noisy = WithSampleNoise(signal.line, signal.clocks, 800, 3);
  const Drawn d = Draw(dir.path, "noisy", noisy, signal.clocks, rsvg);
  ExpectRendered(d, "noisy");
  // The minute of the first sample: the rows after it are the lock's.
  std::smatch first;
  ASSERT_TRUE(std::regex_search(d.replay.out, first, std::regex("T08:([0-9]{2}):")))
      << "no lock at R = 800 in " << count << " minutes";
  const int lockedFrom = std::stoi(first[1]) + 1;
  ASSERT_LT(lockedFrom, count - 2);
  const double pitch = 14;
  int right = 0, wrong = 0, framed = 0;
  for (int row = lockedFrom; row < count; ++row) {
    for (int s = 0; s < 59; ++s) {
      const std::string shade = ShadeAt(d.png, row, s, pitch);
      ASSERT_NE(shade, "") << "row " << row << " second " << s;
      const bool one = shade == kOne || shade == kOneUnsure;
      const bool zero = shade == kZero || shade == kZeroUnsure;
      const bool timeBit = s == 0 || (s >= 16 && s != 19);
      const bool other =
          timeBit && (one || zero) && one != (TrueShade(signal.minutes[row], s) == kOne);
      EXPECT_EQ(FramedAt(d.png, row, s, pitch), other) << "row " << row << " second " << s;
      right += timeBit && (one || zero) && !other ? 1 : 0;
      wrong += other ? 1 : 0;
      framed += FramedAt(d.png, row, s, pitch) ? 1 : 0;
    }
  }
  EXPECT_GT(right, 4 * (wrong + 1)) << right << " right, " << wrong << " wrong";
  EXPECT_EQ(framed, wrong);
}

// Noise alone: no second shows a sure bit, the lock searches throughout,
// and the verdict says so.
TEST(ReceptionPicture, ALineWithoutASignalShowsNoBitsAndNoLock) {
  LWCLK_REQUIRE_TOOL(rsvg, "rsvg-convert");
  ScratchDir dir;
  Signal signal = EncodedMinutes(4);
  const PlayedLine noise = WithSampleNoise(signal.line, signal.clocks, 1000, 5);
  const Drawn d = Draw(dir.path, "noise", noise, signal.clocks, rsvg);
  ExpectRendered(d, "noise");
  EXPECT_EQ(d.replay.out, "");
  for (int row = 0; row < 4; ++row) {
    for (int s = 0; s < 60; ++s) {
      const std::string shade = ShadeAt(d.png, row, s, 14);
      EXPECT_TRUE(shade != kOne && shade != kZero && shade != "")
          << "row " << row << " second " << s << ": " << shade;
    }
  }
  for (int x = 112; x < 1180; x += 97) {
    EXPECT_TRUE(Looks(PixelAt(d.png, x, 592), kSearching)) << x;
  }
  EXPECT_NE(d.svg.find("no lock; 0 samples; signal present "), std::string::npos);
}

// A picture that cannot be made, a line that cannot be read, a picture
// that would overwrite the line: one error line and status 1 before any
// work (no sample, no log, no picture), the line file intact.
TEST(ReceptionPicture, APathThatCannotBeWrittenOrReadIsOneErrorLineAndNoWork) {
  ScratchDir dir;
  const Signal signal = EncodedMinutes(2);
  const std::string line = dir.path + "/clean.line";
  WriteFile(line, LineFileText(signal.line, signal.clocks));
  const std::string svg = dir.path + "/reception.svg";
  struct Case {
    std::string input, picture, error;
  };
  const Case cases[] = {
      {line, dir.path + "/none/reception.svg",
       "cannot write the picture " + dir.path + "/none/reception.svg: No such file or directory"},
      {line, dir.path, "cannot write the picture " + dir.path + ": Is a directory"},
      {dir.path + "/none.line", svg,
       "cannot read the line file " + dir.path + "/none.line: No such file or directory"},
      {line, dir.path + "/./clean.line",
       "the picture " + dir.path + "/./clean.line is the line file being read: not overwritten"},
  };
  for (const Case &c : cases) {
    const ProgramRun run = RunProgram(
        ProgramCall{.program = LWCLKD, .args = {"--replay", c.input, "--picture", c.picture}});
    EXPECT_EQ(run.status, 1) << c.error;
    EXPECT_EQ(run.err, "Error: " + c.error + "\n");
    EXPECT_EQ(run.out, "");
    struct stat st {};
    EXPECT_NE(stat(svg.c_str(), &st), 0) << c.error;
  }
  EXPECT_EQ(ReadFile(line), LineFileText(signal.line, signal.clocks));
}

} // namespace

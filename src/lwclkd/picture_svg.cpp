/*
 * Draws a reception as one SVG picture by appending elements to a single string. PictureSvg writes
 * the frame and calls the drawing functions in turn: title, folded second, legend, raster of
 * minutes, series over time. They read the ReceptionPicture and the chain without changing them,
 * and share just the string and the layout constants. SVG paints in the order of the text, so what
 * is appended later covers what came before. Free text has to pass through Escaped, which Text
 * does; Add writes its values as they are.
 */
#include "lwclkd/picture_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/civil_calendar.h"

namespace {

// The layout, in px of the 1200 x 800 picture.
constexpr int kWidth = 1200;
constexpr int kHeight = 800;
// The second's fold.
constexpr double kFoldLeft = 50, kFoldWidth = 340, kFoldTop = 124, kFoldHeight = 160;
// The raster.
constexpr double kRasterLeft = 470, kCellPitch = 11, kRasterTop = 140, kRasterHeight = 420;
// At 14 px the raster's 420 px are full with 30 rows; beyond that DrawRaster makes the rows
// thinner.
constexpr double kRowPitchMax = 14;
// The series over time.
constexpr double kSeriesLeft = 110, kSeriesWidth = 1070;
constexpr double kLockTop = 584, kLockHeight = 16;
constexpr double kMarksTop = 612, kMarksHeight = 48;
constexpr double kOffsetsTop = 672, kOffsetsHeight = 88;

// Indexed by shade, in the order of the names in DrawLegend; the two lists must change together.
// RgbOf needs the form of a '#' and six hex digits.
const char *const kShadeColour[kShades] = {"#1f4fb4", "#93aee6", "#f08c1e",
                                           "#f8cd95", "#ffffff", "#c8c8c8"};
const char kNotRead[] = "#eeeeee";
const char kDisagree[] = "#e0007a";
const char kFoundPhase[] = "#d01c1c";
// Colour and name share the lock state's index, which is also that of SeriesBin's stateNs.
const char *const kStateColour[kLockStates] = {"#9e9e9e", "#2e9b45", "#8a5cc7", "#d01c1c"};
const char *const kStateName[kLockStates] = {"searching", "locked", "held", "lost"};

// A piece is cut at 511 characters, and one that snprintf fails on adds nothing. Paths grow far
// longer than that, so they are built up in small pieces and joined to the picture with +=.
void Add(std::string &to, const char *format, auto... values) {
  char text[512];
  const int n = std::snprintf(text, sizeof text, format, values...);
  if (n > 0) {
    to.append(text, static_cast<std::size_t>(n) < sizeof text ? static_cast<std::size_t>(n)
                                                              : sizeof text - 1);
  }
}

// Text for XML: the five special characters escaped, control characters and
// bytes that are not UTF-8 (a file name may hold any) as '?'.
std::string Escaped(const std::string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The first byte tells how long the UTF-8 sequence is. A byte that can only continue a
    // sequence gets 0 and is treated as bad.
    std::size_t length = c < 0x80             ? 1
                         : (c & 0xe0) == 0xc0 ? 2
                         : (c & 0xf0) == 0xe0 ? 3
                         : (c & 0xf8) == 0xf0 ? 4
                                              : 0;
    for (std::size_t k = 1; k < length; ++k) {
      // The size is tested first, so a sequence cut off by the text's end is not read past it. A
      // length of 0 also ends the loop.
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) {
        length = 0;
      }
    }
    // 0xc0 and 0xc1 could only begin an overlong form of an ASCII character. One '?' stands for
    // one byte and the scan resumes at the next, so good characters behind a bad byte are kept.
    if (length == 0 || (length == 2 && c < 0xc2) || c < 0x20 || c == 0x7f) {
      out += '?';
      ++i;
      continue;
    }
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&apos;";
      break;
    default:
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

// "3 412": thousands apart by a space.
std::string Grouped(std::int64_t n) {
  // The sign is left aside so that the places count digits alone. Working from the right keeps the
  // places still to come unshifted: 1234567 becomes "1234 567", then "1 234 567".
  std::string digits = std::to_string(n < 0 ? -n : n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), " ");
  }
  return (n < 0 ? "-" : "") + digits;
}

// "42 s", "7 min 20 s", "2 h 05 min", "3 d 4 h".
std::string Duration(std::int64_t ns) {
  // At most two units are shown and the rest is dropped, not rounded: 93784 s, which is 1 d 2 h 3
  // min 4 s, reads "1 d 2 h".
  const std::int64_t s = ns / kNsPerSecond;
  std::string out;
  if (s < 60) {
    Add(out, "%lld s", static_cast<long long>(s));
  } else if (s < 3600) {
    Add(out, "%lld min %lld s", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  } else if (s < 86400) {
    Add(out, "%lld h %02lld min", static_cast<long long>(s / 3600),
        static_cast<long long>(s % 3600 / 60));
  } else {
    Add(out, "%lld d %lld h", static_cast<long long>(s / 86400),
        static_cast<long long>(s % 86400 / 3600));
  }
  return out;
}

// "10.03.2026 08:00:40" of a POSIX time in ns; without the date where it
// is `sameDayAs`'s.
std::string UtcText(std::int64_t ns, std::int64_t sameDayAs = -1) {
  // Rounding down instead of towards zero keeps ofDay within 0 to 86399 for times before 1970 too:
  // second -1 is day -1 at 23:59:59.
  const std::int64_t s = FloorDiv<std::int64_t>(ns, kNsPerSecond);
  const auto day = static_cast<std::int32_t>(FloorDiv<std::int64_t>(s, 86400));
  const std::int64_t ofDay = s - std::int64_t{day} * 86400;
  std::string out;
  // The default of -1 always brings the date.
  if (sameDayAs < 0 || FloorDiv<std::int64_t>(sameDayAs / kNsPerSecond, 86400) != day) {
    const CivilTime date = CivilFromDays(day);
    Add(out, "%02d.%02d.%04d ", date.day, date.month, date.year);
  }
  Add(out, "%02lld:%02lld:%02lld", static_cast<long long>(ofDay / 3600),
      static_cast<long long>(ofDay % 3600 / 60), static_cast<long long>(ofDay % 60));
  return out;
}

// Fractions are kept while shades are mixed; HexOf rounds once at the end.
struct Rgb {
  double r = 0, g = 0, b = 0;
};

Rgb RgbOf(const char *hex) {
  // Stays 0, which is black, if the digits cannot be read.
  unsigned v = 0;
  std::sscanf(hex + 1, "%6x", &v);
  return Rgb{static_cast<double>(v >> 16), static_cast<double>((v >> 8) & 0xff),
             static_cast<double>(v & 0xff)};
}

std::string HexOf(const Rgb &c) {
  std::string out;
  Add(out, "#%02x%02x%02x", static_cast<unsigned>(std::lround(c.r)),
      static_cast<unsigned>(std::lround(c.g)), static_cast<unsigned>(std::lround(c.b)));
  return out;
}

// A merged cell: its seconds' shades mixed by their counts.
std::string MixedColour(const RasterCell &cell, std::uint32_t total) {
  // The total must be the sum of the counts and not 0. Thirty seconds each of "a 1, sure" and "a
  // 0, sure" mix #1f4fb4 and #f08c1e to #886e69. The weights add up to 1, so a cell of one shade
  // keeps its colour and no channel passes 255.
  Rgb mix;
  for (int k = 0; k < kShades; ++k) {
    const Rgb c = RgbOf(kShadeColour[k]);
    const double w = static_cast<double>(cell.count[k]) / total;
    mix.r += w * c.r;
    mix.g += w * c.g;
    mix.b += w * c.b;
  }
  return HexOf(mix);
}

void Text(std::string &svg, double x, double y, double size, const std::string &text,
          const char *extra = "") {
  // The extra attributes go in unescaped and need a leading space. The text itself is appended
  // apart from Add, so a long file name is not cut.
  Add(svg, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"%.1f\"%s>", x, y, size, extra);
  svg += Escaped(text);
  svg += "</text>\n";
}

std::string Verdict(const ReceptionPicture &p) {
  std::string out =
      p.lockedAtNs >= 0 ? "locked after " + Duration(p.lockedAtNs) : std::string("no lock");
  out += "; " + Grouped(p.samples) + (p.samples == 1 ? " sample" : " samples");
  // Also guards the division: a file without one whole second has no share to give.
  if (p.secondsRead > 0) {
    Add(out, "; signal present %lld %%",
        static_cast<long long>(std::llround(100.0 * static_cast<double>(p.secondsPresent) /
                                            static_cast<double>(p.secondsRead))));
  } else {
    out += "; no second read";
  }
  if (p.lockedAtNs >= 0 && p.state == LockState::Lost) {
    out += "; not locked at the end";
  }
  // The diagnosis explains a missing lock, so it is left out once there has been one, even if it
  // was lost later.
  if (p.lockedAtNs < 0) {
    switch (p.diagnosis) {
    case LineDiagnosis::Flat:
      out += "; the line never changes";
      break;
    case LineDiagnosis::Inverted:
      out += "; the marks show as idle: try the other --invert";
      break;
    case LineDiagnosis::NoMarks:
      out += "; it changes, but not at the start of every second";
      break;
    case LineDiagnosis::None:
      break;
    }
  }
  return out;
}

void DrawTitle(std::string &svg, const ReceptionPicture &p, std::int64_t endNs,
               const std::string &fault) {
  Text(svg, 20, 30, 20, "lwclkd: the reception of " + p.inputName, " font-weight=\"bold\"");
  std::string span = Duration(endNs) + " of line";
  if (p.haveOffset) {
    // An offset is UTC less the file's time. The start is file time 0 plus the first offset, the
    // end uses the last one, so that the file clock's drift over the run is in the span.
    const std::int64_t from = p.firstOffsetNs;
    const std::int64_t to = endNs + p.lastOffsetNs;
    span += ", " + UtcText(from) + " to " + UtcText(to, from) + " UTC";
  }
  if (!fault.empty()) {
    span += "; read up to a fault: " + fault;
  }
  Text(svg, 20, 52, 13, span);
  Text(svg, 20, 76, 16, Verdict(p), " font-weight=\"bold\"");
}

// The fold's bin at the left of the drawing, and where the found phase is
// (-1: none).
void DrawSecond(std::string &svg, const ReceptionPicture &p, const SignalChain &chain) {
  Text(svg, 20, 112, 14, "The second: where the line is active", " font-weight=\"bold\"");
  const bool found = chain.phase.found;
  double foundBin = 0;
  if (found) {
    // Counts fold periods from the frame's start to the found start of a second and keeps the
    // fraction: 2.25 turns is a quarter of the way through the bins. floor keeps the fraction
    // positive where the grid starts before the frame.
    const double turns = (chain.phase.gridStart - p.frameStart) / p.framePeriod;
    foundBin = (turns - std::floor(turns)) * kFoldBins;
  }
  // With a phase: from 100 ms before it; else the fold's own second.
  const int firstBin = found ? static_cast<int>(std::lround(foundBin)) - 100 : 0;
  Add(svg,
      "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"#fafafa\" "
      "stroke=\"#888888\"/>\n",
      kFoldLeft, kFoldTop, kFoldWidth, kFoldHeight);
  // SVG's y grows downwards, so a share of 0 is at the bottom, 284, and 1 at the top, 124.
  const auto y = [](double share) { return kFoldTop + kFoldHeight * (1 - share); };
  // Without a folded second there is nothing to divide by, and the frame stays empty.
  if (p.foldSeconds > 0) {
    constexpr int kStep = 2; // bins per point
    std::string path;
    Add(path, "M%.1f %.1f", kFoldLeft, y(0));
    for (int b = 0; b < kFoldBins; b += kStep) {
      double active = 0;
      for (int k = 0; k < kStep; ++k) {
        // firstBin is negative when the second starts within the first 100 bins, and C++'s % keeps
        // the minus. Adding the bin count and taking % again brings -70 to 70 bins before the end.
        active += p.fold[((firstBin + b + k) % kFoldBins + kFoldBins) % kFoldBins];
      }
      const double share = std::clamp(active / kStep / p.foldSeconds, 0.0, 1.0);
      // The point stands in the middle of the bins it averages.
      Add(path, "L%.1f %.1f", kFoldLeft + kFoldWidth * (b + kStep / 2.0) / kFoldBins, y(share));
    }
    // Goes back down to the zero line, so that the filled area is the one under the curve.
    Add(path, "L%.1f %.1fZ", kFoldLeft + kFoldWidth, y(0));
    svg += "<path d=\"" + path + "\" fill=\"#7fa4de\" stroke=\"#1f4fb4\" stroke-width=\"1\"/>\n";
  }
  for (const int pct : {0, 50, 100}) {
    Add(svg, "<text x=\"%.0f\" y=\"%.1f\" font-size=\"11\" text-anchor=\"end\">%d %%</text>\n",
        kFoldLeft - 4, y(pct / 100.0) + 4, pct);
  }
  for (int ms = 0; ms <= 1000; ms += 200) {
    const double x = kFoldLeft + kFoldWidth * ms / 1000.0;
    // With a phase the drawing begins 100 ms before the second, so its labels run from -100 to
    // 900.
    Add(svg, "<text x=\"%.1f\" y=\"%.0f\" font-size=\"11\" text-anchor=\"middle\">%d</text>\n", x,
        kFoldTop + kFoldHeight + 14, found ? ms - 100 : ms);
  }
  std::vector<std::string> notes;
  if (found) {
    // The drawing begins 100 bins before the found start, so the start is always 100 bins in.
    const double x = kFoldLeft + kFoldWidth * 100 / kFoldBins;
    Add(svg,
        "<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"%s\" stroke-width=\"2\" "
        "stroke-dasharray=\"4 3\"/>\n",
        x, kFoldTop, x, kFoldTop + kFoldHeight, kFoundPhase);
    notes.push_back("ms from the second's start as found (red), the whole");
    std::string rate = "file folded at the second the chain measured:";
    notes.push_back(rate);
    rate.clear();
    // (+ 0.0: no "-0 ppm")
    Add(rate, "%.6f s of the file's time (%+.0f ppm)", chain.phase.gridPeriod / 1e9,
        std::round((chain.phase.gridPeriod / 1e9 - 1) * 1e6) + 0.0);
    notes.push_back(rate);
  } else {
    notes.push_back("ms of the file's second: no phase of the second found,");
    notes.push_back("so no mark; a DCF77 line is active 100 to 200 ms");
    notes.push_back("from the start of each second");
  }
  double at = kFoldTop + kFoldHeight + 32;
  for (const std::string &n : notes) {
    Text(svg, 20, at, 11.5, n);
    at += 15;
  }
}

void DrawLegend(std::string &svg, std::int32_t minutesPerRow) {
  Text(svg, 20, 384, 14, "The raster's cells", " font-weight=\"bold\"");
  const char *const names[kShades] = {"a 1, sure",   "a 1, unsure", "a 0, sure",
                                      "a 0, unsure", "no mark",     "no signal"};
  // Two columns of four.
  const auto entry = [&svg](int at, const char *fill, const char *stroke, int width,
                            const char *name) {
    // Places 0 to 3 fill the left column, 4 to 7 the right one.
    const double x = at < 4 ? 20 : 210;
    const double y = 396 + 18 * (at % 4);
    Add(svg,
        "<rect x=\"%.0f\" y=\"%.0f\" width=\"12\" height=\"12\" fill=\"%s\" stroke=\"%s\" "
        "stroke-width=\"%d\"/>\n",
        x, y, fill, stroke, width);
    Text(svg, x + 18, y + 10.5, 11.5, name);
  };
  for (int k = 0; k < kShades; ++k) {
    entry(k, kShadeColour[k], "#888888", 1, names[k]);
  }
  // These two take the places behind the six shades; a seventh shade would need them moved.
  entry(6, kNotRead, "#888888", 1, "not read");
  entry(7, "#ffffff", kDisagree, 2, "the other bit than the lock's");
  double y = 486;
  for (const char *line : {"Rows by their UTC minute; grey where not locked,",
                           "counted from the nearest lock; where no lock came,",
                           "+minutes from the first second read."}) {
    Text(svg, 20, y, 11.5, line);
    y += 15;
  }
  // These lines just fit between the notes above and the lock's band, which begins at y 584.
  if (minutesPerRow > 1) {
    std::string text;
    Add(text, "A long file: a row holds %d minutes, a cell", minutesPerRow);
    Text(svg, 20, 538, 11.5, text, " font-weight=\"bold\"");
    Text(svg, 20, 553, 11.5, "mixes their shades, its frame as strong as the");
    Text(svg, 20, 568, 11.5, "share of its seconds with the other bit.");
  }
}

// The smallest round number of minutes a row for `rows` kept rows of
// `perRow` minutes each, within kDrawnRows rows.
std::int32_t MinutesPerDrawnRow(std::size_t rows, std::int32_t perRow) {
  // Both divisions go up, so the rows drawn do not exceed kDrawnRows. No rows at all give 0, and
  // the first fitting round number is used.
  const std::size_t needed = (rows + kDrawnRows - 1) / kDrawnRows;
  const std::int64_t least = static_cast<std::int64_t>(needed) * perRow;
  for (const std::int64_t round : {1,  2,   3,   4,   5,   6,   10,   12,   15,   20,   30,
                                   60, 120, 180, 240, 360, 720, 1440, 2880, 4320, 10080}) {
    // A drawn row must hold a whole number of kept rows. With 4 minutes a kept row and 8 needed,
    // 10 is passed over and 12 taken.
    if (round >= least && round % perRow == 0) {
      return static_cast<std::int32_t>(round);
    }
  }
  // Past the longest round number the row is just as long as it has to be.
  return static_cast<std::int32_t>(least);
}

std::string RowLabel(const RasterRow &row) {
  std::string out;
  if (row.place == RowPlace::File) {
    // Minutes from the first second read, about the file's own time.
    if (row.key < 60) {
      // The key is in minutes: 5 gives "+5:00", 75 gives "+1:15:00".
      Add(out, "+%lld:00", static_cast<long long>(row.key));
    } else {
      Add(out, "+%lld:%02lld:00", static_cast<long long>(row.key / 60),
          static_cast<long long>(row.key % 60));
    }
    return out;
  }
  // The minute of the day, rounded down so that a negative key still gives a time of day: -1 is
  // 23:59.
  const std::int64_t ofDay = row.key - FloorDiv<std::int64_t>(row.key, 1440) * 1440;
  Add(out, "%02lld:%02lld", static_cast<long long>(ofDay / 60), static_cast<long long>(ofDay % 60));
  return out;
}

void DrawRaster(std::string &svg, const ReceptionPicture &p) {
  const std::int32_t perRow = MinutesPerDrawnRow(p.rows.size(), p.rowMinutes);
  // Divides without a rest, as MinutesPerDrawnRow returns a multiple of rowMinutes. The number of
  // drawn rows is rounded up so that an incomplete last group is still shown: 25 rows in tens make
  // 3.
  const std::size_t group = static_cast<std::size_t>(perRow / p.rowMinutes);
  const std::size_t drawn = (p.rows.size() + group - 1) / group;
  std::string heading = "The minutes: a row ";
  heading += perRow == 1 ? std::string("a minute") : std::to_string(perRow) + " minutes";
  heading += ", a cell a second";
  Text(svg, 430, 112, 14, heading, " font-weight=\"bold\"");
  for (int s = 0; s <= 60; s += 10) {
    Add(svg, "<text x=\"%.1f\" y=\"134\" font-size=\"11\" text-anchor=\"middle\">%d</text>\n",
        kRasterLeft + kCellPitch * s + 5, s);
  }
  // Has to leave before the pitch is worked out, which divides by the number of rows.
  if (drawn == 0) {
    Text(svg, kRasterLeft, kRasterTop + 14, 12, "no second was read");
    return;
  }
  const double pitch = std::min(kRowPitchMax, kRasterHeight / static_cast<double>(drawn));
  // Rows of 8 px or more leave a gap of 1 px between them. Thinner ones touch, as the gap would
  // take too much of the cell: 60 rows have a pitch of 7 px.
  const double cellHeight = pitch >= 8 ? pitch - 1 : pitch;
  // The ground for the whole raster. A cell without a second is skipped below and shows this
  // colour.
  Add(svg, "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.2f\" fill=\"%s\"/>\n",
      kRasterLeft, kRasterTop, kCellPitch * kRasterColumns - 1, pitch * static_cast<double>(drawn),
      kNotRead);
  // The cells by colour, one path each; the frames by strength.
  std::map<std::string, std::string> fills;
  std::map<int, std::string> frames;
  // A label needs 12 px of height: at a pitch of 14 px each row has one, at 7 px every second row.
  const int labelEvery = static_cast<int>(std::ceil(12.0 / pitch));
  for (std::size_t d = 0; d < drawn; ++d) {
    const double top = kRasterTop + pitch * static_cast<double>(d);
    // A copy, as the other rows of the group are added into it. Its key and place stay those of
    // the group's first row, so the label names the minute where the drawn row begins.
    RasterRow row = p.rows[d * group];
    for (std::size_t k = d * group + 1; k < std::min(p.rows.size(), (d + 1) * group); ++k) {
      for (int c = 0; c < kRasterColumns; ++c) {
        for (int s = 0; s < kShades; ++s) {
          row.cells[c].count[s] += p.rows[k].cells[c].count[s];
        }
        row.cells[c].disagree += p.rows[k].cells[c].disagree;
      }
    }
    for (int c = 0; c < kRasterColumns; ++c) {
      const RasterCell &cell = row.cells[c];
      std::uint32_t total = 0;
      for (const std::uint32_t n : cell.count) {
        total += n;
      }
      if (total == 0) {
        continue;
      }
      const double left = kRasterLeft + kCellPitch * c;
      // Cells of one colour share a path, which saves an element and its attributes for every
      // second of a long file.
      Add(fills[MixedColour(cell, total)], "M%.0f %.1fh10v%.1fh-10z", left, top, cellHeight);
      if (cell.disagree > 0) {
        // Tenths, rounded up, so that a single differing second still shows: 1 of 60 gives
        // strength 1, an opacity of 0.1.
        const int strength =
            static_cast<int>(std::ceil(10.0 * static_cast<double>(cell.disagree) / total));
        // Set in by 1 px, so that the 2 px stroke ends at the edge of the cell. The least height
        // keeps a frame visible in very thin rows.
        Add(frames[strength], "M%.0f %.1fh8v%.1fh-8z", left + 1, top + 1,
            std::max(cellHeight - 2, 0.5));
      }
    }
    if (static_cast<int>(d) % labelEvery == 0) {
      const bool locked = row.place == RowPlace::Locked;
      Add(svg, "<text x=\"464\" y=\"%.1f\" font-size=\"11\" text-anchor=\"end\"%s>%s</text>\n",
          top + std::min(pitch, 12.0) / 2 + 4, locked ? "" : " fill=\"#888888\"",
          RowLabel(row).c_str());
    }
  }
  for (const auto &[colour, path] : fills) {
    svg += "<path fill=\"" + colour + "\" d=\"" + path + "\"/>\n";
  }
  // Drawn after the cells, else their colours would cover the frames.
  for (const auto &[strength, path] : frames) {
    Add(svg, "<path fill=\"none\" stroke=\"%s\" stroke-width=\"2\" stroke-opacity=\"%.1f\" d=\"",
        kDisagree, strength / 10.0);
    svg += path + "\"/>\n";
  }
}

// The time axis's ticks: at round UTC times where the samples give the
// UTC, else at round times of the file.
void DrawTimeAxis(std::string &svg, const ReceptionPicture &p, std::int64_t endNs) {
  // Divides by endNs, which must be above 0; DrawSeries returns early where it is not.
  const auto x = [endNs](double ns) {
    return kSeriesLeft + kSeriesWidth * ns / static_cast<double>(endNs);
  };
  const std::int64_t origin = p.haveOffset ? p.firstOffsetNs : 0; // the axis's time at file time 0
  std::int64_t step = 10;
  // Takes the first step that fits into the file fewer than ten times. An hour holds twelve steps
  // of 300 s, so it gets 600 s, which it holds six times.
  for (const std::int64_t s :
       {10, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400}) {
    step = s;
    if (endNs / kNsPerSecond / s < 10) {
      break;
    }
  }
  // Files of ten days and more go beyond the list: for 25 days the step doubles from 1 day to 2
  // and then 4.
  while (endNs / kNsPerSecond / step >= 10) {
    step *= 2;
  }
  const std::int64_t stepNs = step * kNsPerSecond;
  // The first round time after the origin, moved back by one step where the origin is round
  // itself. With a step of 60 s, 08:00:40 begins at 08:01:00 and 08:00:00 at 08:00:00.
  std::int64_t tick = (FloorDiv<std::int64_t>(origin, stepNs) + 1) * stepNs;
  if (tick - stepNs >= origin) {
    tick -= stepNs;
  }
  for (; tick - origin <= endNs; tick += stepNs) {
    const double at = x(static_cast<double>(tick - origin));
    Add(svg, "<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#dddddd\"/>\n", at,
        kLockTop, at, kOffsetsTop + kOffsetsHeight);
    std::string label;
    const std::int64_t s = FloorDiv<std::int64_t>(tick, kNsPerSecond);
    if (p.haveOffset) {
      const std::int64_t ofDay = s - FloorDiv<std::int64_t>(s, 86400) * 86400;
      // The label shows no more than the step can change: the date for steps of days, seconds only
      // for steps below a minute.
      if (step >= 86400) {
        const CivilTime date =
            CivilFromDays(static_cast<std::int32_t>(FloorDiv<std::int64_t>(s, 86400)));
        Add(label, "%02d.%02d.", date.day, date.month);
      } else if (step < 60) {
        Add(label, "%02lld:%02lld:%02lld", static_cast<long long>(ofDay / 3600),
            static_cast<long long>(ofDay % 3600 / 60), static_cast<long long>(ofDay % 60));
      } else {
        Add(label, "%02lld:%02lld", static_cast<long long>(ofDay / 3600),
            static_cast<long long>(ofDay % 3600 / 60));
      }
    } else {
      Add(label, "+%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
          static_cast<long long>(s % 3600 / 60), static_cast<long long>(s % 60));
    }
    Add(svg, "<text x=\"%.1f\" y=\"778\" font-size=\"11\" text-anchor=\"middle\">%s</text>\n", at,
        label.c_str());
  }
  Text(svg, 20, 778, 11.5, p.haveOffset ? "UTC" : "file time");
  double lx = 700;
  for (int k = 0; k < kLockStates; ++k) {
    Add(svg, "<rect x=\"%.0f\" y=\"784\" width=\"12\" height=\"12\" fill=\"%s\"/>\n", lx,
        kStateColour[k]);
    Text(svg, lx + 16, 794.5, 11.5, kStateName[k]);
    // The width of a name is estimated at 8 px a letter, since the text is not measured here. A
    // longer name in kStateName pushes the next entries to the right.
    lx += 24 + 8.0 * static_cast<double>(std::strlen(kStateName[k]));
  }
  Text(svg, 560, 794.5, 11.5, "the lock's states:");
}

void DrawSeries(std::string &svg, const ReceptionPicture &p, std::int64_t endNs) {
  // The scales below divide by the file's length.
  if (endNs <= 0) {
    return;
  }
  const TimeSeries &s = p.series;
  // Held at the file's end, as the last bin may reach beyond it and would be drawn outside the
  // frame.
  const auto x = [endNs](double ns) {
    return kSeriesLeft +
           kSeriesWidth * std::min(ns, static_cast<double>(endNs)) / static_cast<double>(endNs);
  };
  const double binNs = static_cast<double>(s.binNs);
  DrawTimeAxis(svg, p, endNs);
  // The lock: each bin in the state it spent most time in, runs as one.
  Text(svg, 20, kLockTop + 12, 11.5, "lock");
  std::size_t runFrom = 0;
  // -1 is a bin without time in any state; it leaves a gap in the band.
  int runState = -1;
  const auto endRun = [&](std::size_t until) {
    if (runState >= 0) {
      Add(svg, "<rect x=\"%.2f\" y=\"%.0f\" width=\"%.2f\" height=\"%.0f\" fill=\"%s\"/>\n",
          x(binNs * static_cast<double>(runFrom)), kLockTop,
          x(binNs * static_cast<double>(until)) - x(binNs * static_cast<double>(runFrom)),
          kLockHeight, kStateColour[runState]);
    }
  };
  for (std::size_t i = 0; i < s.bins.size(); ++i) {
    const SeriesBin &b = s.bins[i];
    int most = -1;
    for (int k = 0; k < kLockStates; ++k) {
      // Compares strictly, so with equal times the state with the lower number wins.
      if (b.stateNs[k] > 0 && (most < 0 || b.stateNs[k] > b.stateNs[most])) {
        most = k;
      }
    }
    // A rectangle is written when the state changes, not for every bin, so a long steady lock
    // costs one element.
    if (most != runState) {
      endRun(i);
      runFrom = i;
      runState = most;
    }
  }
  // No change follows the last run, so it has to be closed here.
  endRun(s.bins.size());
  // The marks and the signal's presence, as shares of the seconds read.
  Text(svg, 20, kMarksTop + 12, 11.5, "marks");
  Text(svg, 20, kMarksTop + 26, 10, "(signal: light)", " fill=\"#555555\"");
  Add(svg,
      "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" "
      "stroke=\"#bbbbbb\"/>\n",
      kSeriesLeft, kMarksTop, kSeriesWidth, kMarksHeight);
  Add(svg, "<text x=\"%.0f\" y=\"%.0f\" font-size=\"10\" text-anchor=\"end\">100 %%</text>\n",
      kSeriesLeft - 3, kMarksTop + 8);
  Add(svg, "<text x=\"%.0f\" y=\"%.0f\" font-size=\"10\" text-anchor=\"end\">0 %%</text>\n",
      kSeriesLeft - 3, kMarksTop + kMarksHeight);
  // Over a minute at least, or the marks would show every second 59; and
  // 2 px at least.
  const double widest = std::max(60e9, 2 * static_cast<double>(endNs) / kSeriesWidth);
  // Whole bins, rounded up. With bins of 10 s an hour's file is ruled by the minute and takes 6 of
  // them; for a day 2 px are about 161 s, which takes 17.
  const auto group = static_cast<std::size_t>(std::max(1.0, std::ceil(widest / binNs)));
  std::string present, marks;
  for (std::size_t i = 0; i < s.bins.size(); i += group) {
    SeriesBin b;
    for (std::size_t k = i; k < std::min(i + group, s.bins.size()); ++k) {
      MergeBin(b, s.bins[k]);
    }
    // Where no second was read there is a gap, not a share of 0 %.
    if (b.seconds <= 0) {
      continue;
    }
    const double l = x(binNs * static_cast<double>(i));
    // The last group may be cut to almost nothing at the file's end; it keeps a visible width.
    const double w = std::max(x(binNs * static_cast<double>(i + group)) - l, 0.3);
    const double hp = kMarksHeight * b.present / b.seconds;
    Add(present, "M%.1f %.1fh%.1fv%.1fh%.1fz", l, kMarksTop + kMarksHeight - hp, w, hp, -w);
    const double ym = kMarksTop + kMarksHeight * (1 - b.marks / b.seconds);
    Add(marks, "M%.1f %.1fh%.1f", l, ym, w);
  }
  // The light area first, so that the line of the marks lies over it.
  svg += "<path fill=\"#cfe8d4\" d=\"" + present + "\"/>\n";
  svg += "<path fill=\"none\" stroke=\"#1d6b30\" stroke-width=\"2\" d=\"" + marks + "\"/>\n";
  // The samples' offsets: each bin's lowest to highest.
  Text(svg, 20, kOffsetsTop + 12, 11.5, "offsets");
  Text(svg, 20, kOffsetsTop + 26, 10, "UTC less the", " fill=\"#555555\"");
  Text(svg, 20, kOffsetsTop + 38, 10, "file's time, ms", " fill=\"#555555\"");
  Text(svg, 20, kOffsetsTop + 50, 10, "from the first", " fill=\"#555555\"");
  Add(svg,
      "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" "
      "stroke=\"#bbbbbb\"/>\n",
      kSeriesLeft, kOffsetsTop, kSeriesWidth, kOffsetsHeight);
  // Needed because 0 is no neutral start: with offsets around +5 ms the range would wrongly reach
  // down to 0.
  bool any = false;
  std::int64_t low = 0, high = 0;
  for (const SeriesBin &b : s.bins) {
    if (b.samples > 0) {
      low = any ? std::min(low, b.lowNs) : b.lowNs;
      high = any ? std::max(high, b.highNs) : b.highNs;
      any = true;
    }
  }
  if (!any) {
    Text(svg, kSeriesLeft + 8, kOffsetsTop + 20, 11.5, "no sample");
    return;
  }
  double lowMs = static_cast<double>(low) / 1e6, highMs = static_cast<double>(high) / 1e6;
  // A range below 2 ms is widened to 2 ms about its middle. A single value would otherwise make
  // the scale divide by 0, and tiny jitter would fill the whole height. One offset of 0.3 ms gives
  // -0.7 to 1.3, and after the margin -0.86 to 1.46.
  if (highMs - lowMs < 2) {
    const double mid = (highMs + lowMs) / 2;
    lowMs = mid - 1;
    highMs = mid + 1;
  }
  const double pad = (highMs - lowMs) * 0.08;
  lowMs -= pad;
  highMs += pad;
  const auto y = [&](double ms) {
    return kOffsetsTop + kOffsetsHeight * (highMs - ms) / (highMs - lowMs);
  };
  std::string lines;
  for (std::size_t i = 0; i < s.bins.size(); ++i) {
    const SeriesBin &b = s.bins[i];
    if (b.samples == 0) {
      continue;
    }
    const double at = x(binNs * (static_cast<double>(i) + 0.5));
    const double top = y(static_cast<double>(b.highNs) / 1e6);
    // Keeps a stroke of 1.5 px where the lowest and highest offset are the same, as in a bin with
    // one sample.
    const double bottom = std::max(y(static_cast<double>(b.lowNs) / 1e6), top + 1.5);
    Add(lines, "M%.1f %.1fV%.1f", at, top, bottom);
  }
  svg += "<path fill=\"none\" stroke=\"#333333\" stroke-width=\"1.5\" d=\"" + lines + "\"/>\n";
  // The figures at the edges are those of the scale with its margin, so they lie outside the
  // offsets measured.
  Add(svg, "<text x=\"%.0f\" y=\"%.0f\" font-size=\"10\" text-anchor=\"end\">%+.1f</text>\n",
      kSeriesLeft - 3, kOffsetsTop + 8, highMs);
  Add(svg, "<text x=\"%.0f\" y=\"%.0f\" font-size=\"10\" text-anchor=\"end\">%+.1f</text>\n",
      kSeriesLeft - 3, kOffsetsTop + kOffsetsHeight, lowMs);
}

} // namespace

std::string PictureSvg(const ReceptionPicture &p, const SignalChain &chain, std::int64_t endNs,
                       const std::string &fault) {
  std::string svg;
  // Room for 256 KiB at once, so that the many small appends seldom have to move the text.
  svg.reserve(1 << 18);
  Add(svg,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%d\" height=\"%d\" "
      "viewBox=\"0 0 %d %d\" font-family=\"DejaVu Sans, Verdana, Arial, sans-serif\">\n",
      kWidth, kHeight, kWidth, kHeight);
  // The input's name may hold any bytes, and one stray '<' would break the XML, so it is escaped
  // here as in Text.
  svg += "<title>" + Escaped("lwclkd: the reception of " + p.inputName) + "</title>\n";
  Add(svg, "<rect width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", kWidth, kHeight);
  DrawTitle(svg, p, endNs, fault);
  DrawSecond(svg, p, chain);
  // Worked out from the same values as in DrawRaster, so that the legend names the rows as they
  // are drawn.
  DrawLegend(svg, MinutesPerDrawnRow(p.rows.size(), p.rowMinutes));
  DrawRaster(svg, p);
  DrawSeries(svg, p, endNs);
  svg += "</svg>\n";
  return svg;
}

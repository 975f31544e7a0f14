// The truth of a real receiver capture (a line file of the simulated PC),
// for judging the samples a decoder makes from it: a small hard decoder
// written for this alone. It finds the pulses from the edges (drop-outs
// under 40 ms bridged), the minute marks by the long gap, takes only clean
// minutes (59 pulses a second apart, each 60 to 290 ms, a 1 from 150 ms, start bit,
// BCD digits and the three parities right), anchors the capture's time line
// where two consecutive clean minutes agree, and then counts every second
// from the anchor's edges, the capture's own clock rate measured over all
// the clean minutes that agree with the anchor.
//
// It is independent of the code under test: it shares nothing with
// lwclkd's chain or with src/decode (its own pulse grouping, its own BCD
// and parity checks, the tests' own calendar arithmetic), so a fault in the
// decoder cannot hide in the truth. It reuses only the line-file reader,
// which turns text into levels and decodes nothing.
#pragma once

#include <cstdint>
#include <string>

struct RecordingTruth {
  bool known = false; // an anchor was found, and every clean minute agrees with it
  std::string why;    // when not known: why not
  int cleanMinutes = 0;
  int agreeingMinutes = 0;      // clean minutes that agree with the anchor
  std::int64_t anchorUs = 0;    // the start of the anchor minute's pulse 0, from the file's start
  std::int64_t anchorPosix = 0; // its UTC second, as POSIX seconds
  double periodUs = 1e6;        // a second on the capture's clock
  std::int64_t fromUs = 0;      // samples are judged in this span: the clean minutes' and a
  std::int64_t toUs = 0;        // few minutes either side
};

// Reads the capture at `path` (its receiver on bit 5, a pulse reading 0).
RecordingTruth ReadRecordingTruth(const std::string &path);

enum class Verdict : std::uint8_t { Right, Wrong, NotJudged };

// A sample's verdict: its edge `us` from the file's start, the UTC second it
// names as POSIX seconds (a leap second's 60 as the second after 59).
Verdict JudgeRecordedSample(const RecordingTruth &truth, std::int64_t us, std::int64_t posix);

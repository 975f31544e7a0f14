// lwclkd --replay FILE --picture OUT.svg: the reception in one picture that
// a person reads at a glance, gathered while the replay runs (the line's
// levels, what the chain gives) and drawn at its end:
// - the second: where in the second the line is active, over the whole
//   file, folded at the rate the chain measures, the found phase marked;
// - the minute raster: a row a minute, a cell a second, shaded by what the
//   second showed (1, 0, no mark, no signal), framed where it reads
//   the other bit than the lock's time has, each row labelled with its UTC
//   minute; a long file's rows are merged, and the picture says so;
// - over the file's time: the lock (searching, locked, held, lost), the
//   share of seconds with a mark, the samples' offsets;
// - a title: the file, its span, and the verdict.
// Drawn by picture_svg. Everything kept is bounded, whatever the file's
// length: the series and the rows merge in pairs when they grow past their
// counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lwclkd/signal_chain.h"

// The second's fold: 1 ms bins.
inline constexpr int kFoldBins = 1000;
// The raster's columns: seconds 0 to 60.
inline constexpr int kRasterColumns = 61;
// Rows kept before pairs are merged (some 6 MB), and drawn at most.
inline constexpr std::size_t kKeptRows = 4096;
inline constexpr std::size_t kDrawnRows = 84;
// Bins of the series over time, before pairs are merged.
inline constexpr std::size_t kSeriesBins = 1024;
// Seconds held before the first lock places them (two days), after which
// they are drawn in the file's own minutes.
inline constexpr std::size_t kUnplacedSeconds = 172800;

// What a second showed, as the raster shades it.
enum class Shade : std::uint8_t { OneSure, OneUnsure, ZeroSure, ZeroUnsure, NoMark, NoSignal };
inline constexpr int kShades = 6;

enum class LockState : std::uint8_t { Searching, Locked, Held, Lost };
inline constexpr int kLockStates = 4;

struct RasterCell {
  std::uint32_t count[kShades] = {};
  std::uint32_t disagree = 0; // seconds that read the other bit than the lock's time has
};

// How a row's seconds were placed.
enum class RowPlace : std::uint8_t {
  Locked,  // by the lock's labels: `minute` is its UTC minute
  Guessed, // counted on from the nearest lock, before or after it
  File,    // no lock to count from: the file's own minutes, from its first second
};

struct RasterRow {
  RowPlace place = RowPlace::File;
  std::int64_t key = 0;     // the UTC minute (Locked, Guessed), or minutes from the first second
  std::int64_t lastKey = 0; // of the newest minute merged into it
  std::int32_t minutes = 1; // rows merged into it
  RasterCell cells[kRasterColumns];
};

struct SeriesBin {
  double seconds = 0, present = 0, marks = 0; // seconds read, with the signal, with a mark
  double stateNs[kLockStates] = {};           // time spent in each state of the lock
  std::int64_t samples = 0;
  std::int64_t lowNs = 0, highNs = 0; // the samples' offsets less the first sample's
};

// Bins over the file's time, binNs wide from 0; the width doubles as the
// file grows past kSeriesBins of them.
struct TimeSeries {
  std::int64_t binNs = 1'000'000'000;
  std::vector<SeriesBin> bins;
};

// A second before the first lock: placed once a lock says where.
struct UnplacedSecond {
  std::int64_t index = 0;
  Shade shade = Shade::NoSignal;
};

struct ReceptionPicture {
  std::string path;      // the SVG's
  std::string input;     // the line file's path, "-" for standard input
  std::string inputName; // as the title names it
  int fd = -1;
  // The second: active time per bin of a second that runs at the chain's
  // rate, phase-continuous from the file's start, in bins (1 ms each).
  double fold[kFoldBins] = {};
  double foldSeconds = 0; // the line's time folded, in those seconds
  double frameStart = 0;  // the file's time at which the fold's current second began
  double framePeriod = 1e9;
  // The raster.
  std::vector<RasterRow> rows;
  std::int32_t rowMinutes = 1; // minutes in each kept row, once pairs were merged
  std::vector<UnplacedSecond> unplaced;
  bool everLabelled = false;
  std::int64_t firstIndex = -1; // the first second's, for the file's own minutes
  std::int64_t labelIndex = 0;  // the last labelled second
  std::int32_t labelMinute = 0; // its UTC minute
  std::int16_t labelSecond = 0; // and second
  // The series and the verdict.
  TimeSeries series;
  std::int64_t secondsRead = 0, secondsPresent = 0, samples = 0;
  bool haveOffset = false;
  std::int64_t firstOffsetNs = 0, lastOffsetNs = 0; // UTC less the file's time
  LockState state = LockState::Searching;
  std::int64_t stateFromNs = 0;
  std::int64_t lockedAtNs = -1; // the first lock's time
  LineDiagnosis diagnosis = LineDiagnosis::None;
};

// The replay's watch (replay_runner.h). WatchStart creates (or empties) the
// SVG at p.path before the input is read: "" or the error line's text. The
// line and the chain are followed as the replay runs; WatchEnd draws the
// picture and writes it, also after a fault of the input (what was read up
// to it): "" or the error line's text.
std::string WatchStart(ReceptionPicture &p);
void WatchLevel(ReceptionPicture &p, const SignalChain &chain, bool active, std::int64_t startNs,
                std::int64_t durationNs);
void WatchOutput(ReceptionPicture &p, const SignalChain &chain, const ChainOutput &out,
                 std::int64_t nowNs);
std::string WatchEnd(ReceptionPicture &p, const SignalChain &chain, std::int64_t endNs,
                     const std::string &fault);

// The seconds, marks, lock states and offsets of `b` added to `into`.
void MergeBin(SeriesBin &into, const SeriesBin &b);

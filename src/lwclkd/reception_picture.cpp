/*
 * Gathers the reception's figures while the line is read and writes them as one picture at the
 * end. WatchStart comes first and opens the output; WatchLevel adds pulse time to the one-second
 * fold, WatchOutput sorts the chain's reports into time bins and raster rows, and WatchEnd closes
 * the last stretch, has the SVG made and writes it. The state passes from call to call in the
 * ReceptionPicture. Bins and rows have a ceiling: at it, neighbours merge in pairs and the scale
 * doubles, so a long file costs resolution and not memory.
 */
#include "lwclkd/reception_picture.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lwclkd/picture_svg.h"
#include "platform/civil_calendar.h"

namespace {

// Sure of a second's reading: nine to one (ln 9).
constexpr double kSureLlr = 2.2;

Shade ShadeOf(const SecondReport &r) {
  if (!r.present) {
    return Shade::NoSignal;
  }
  if (r.noMarkLlr >= 0) {
    return Shade::NoMark;
  }
  // Both the bit and the presence of a mark must be sure: bitLlr 3.0 with noMarkLlr -1.0 is still
  // OneUnsure. A bitLlr of exactly 0 ends as ZeroUnsure.
  const bool sure = std::fabs(r.bitLlr) >= kSureLlr && r.noMarkLlr <= -kSureLlr;
  if (r.bitLlr > 0) {
    return sure ? Shade::OneSure : Shade::OneUnsure;
  }
  return sure ? Shade::ZeroSure : Shade::ZeroUnsure;
}

bool IsMark(Shade s) {
  return s == Shade::OneSure || s == Shade::OneUnsure || s == Shade::ZeroSure ||
         s == Shade::ZeroUnsure;
}

// The bin that holds the file's time `ns` (never before 0).
SeriesBin &BinOf(TimeSeries &s, std::int64_t ns) {
  const std::int64_t at = ns < 0 ? 0 : ns;
  // Each pass merges neighbours in place, 0 with 1 and 2 with 3, and doubles the bin width until
  // the time fits; an odd last bin moves down alone. The merging and the resizing move bins, so a
  // reference returned earlier must not be used after another call.
  while (at / s.binNs >= static_cast<std::int64_t>(kSeriesBins)) {
    for (std::size_t i = 0; i < s.bins.size(); ++i) {
      if (i % 2 == 0) {
        s.bins[i / 2] = s.bins[i];
      } else {
        MergeBin(s.bins[i / 2], s.bins[i]);
      }
    }
    s.bins.resize((s.bins.size() + 1) / 2);
    s.binNs *= 2;
  }
  const auto index = static_cast<std::size_t>(at / s.binNs);
  if (index >= s.bins.size()) {
    s.bins.resize(index + 1);
  }
  return s.bins[index];
}

// The lock's state from `fromNs` to `toNs`.
void AddState(TimeSeries &s, LockState state, std::int64_t fromNs, std::int64_t toNs) {
  std::int64_t at = fromNs < 0 ? 0 : fromNs;
  while (at < toNs) {
    SeriesBin &bin = BinOf(s, at);
    // Read binNs only after BinOf, which may just have doubled it; an older width would put the
    // bin's end in the wrong place.
    const std::int64_t binEnd = (at / s.binNs + 1) * s.binNs;
    const std::int64_t until = std::min(binEnd, toNs);
    bin.stateNs[static_cast<int>(state)] += static_cast<double>(until - at);
    at = until;
  }
}

LockState StateOf(const MinuteReport &r, bool everLocked) {
  if (r.locked) {
    return r.held || r.contradicted ? LockState::Held : LockState::Locked;
  }
  return everLocked ? LockState::Lost : LockState::Searching;
}

// Pairs of rows merged into one: the rows stay within kKeptRows.
void HalveRows(ReceptionPicture &p) {
  std::vector<RasterRow> &rows = p.rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i % 2 == 0) {
      rows[i / 2] = rows[i];
      continue;
    }
    RasterRow &into = rows[i / 2];
    // The merged row keeps the first row's key and takes the second's lastKey, so Put still
    // recognises the minute it was filling.
    into.minutes += rows[i].minutes;
    into.lastKey = rows[i].lastKey;
    for (int c = 0; c < kRasterColumns; ++c) {
      for (int k = 0; k < kShades; ++k) {
        into.cells[c].count[k] += rows[i].cells[c].count[k];
      }
      into.cells[c].disagree += rows[i].cells[c].disagree;
    }
  }
  rows.resize((rows.size() + 1) / 2);
  p.rowMinutes *= 2;
}

void Put(ReceptionPicture &p, RowPlace place, std::int64_t key, int column, Shade shade,
         bool disagree) {
  // Tested before the row is looked up, so that a column out of range opens no empty row.
  if (column < 0 || column >= kRasterColumns) {
    return;
  }
  // A minute's seconds counted from a lock and labelled by it (the minute
  // in which a lock begins) share its row.
  const bool fileMinutes = place == RowPlace::File;
  // File minutes and POSIX minutes are different scales of key, so they never share a row here
  // even if the numbers are equal.
  const bool sameKind = !p.rows.empty() && (p.rows.back().place == RowPlace::File) == fileMinutes;
  if (!sameKind || p.rows.back().lastKey != key) {
    // Only the last row is looked at, so seconds must come in order of time. With rowMinutes 2,
    // minutes 100 and 101 share a row and 102 opens the next.
    if (sameKind && p.rows.back().minutes < p.rowMinutes) {
      ++p.rows.back().minutes;
      p.rows.back().lastKey = key;
    } else {
      if (p.rows.size() >= kKeptRows) {
        HalveRows(p);
      }
      p.rows.emplace_back();
      RasterRow &row = p.rows.back();
      row.place = place;
      row.key = row.lastKey = key;
    }
  }
  // One labelled second makes a counted row Locked; later counted seconds do not turn it back.
  if (place == RowPlace::Locked) {
    p.rows.back().place = place;
  }
  RasterCell &cell = p.rows.back().cells[column];
  ++cell.count[static_cast<int>(shade)];
  if (disagree) {
    ++cell.disagree;
  }
}

// A POSIX second counted from a lock: its minute's row, its column.
void PutCounted(ReceptionPicture &p, std::int64_t posix, Shade shade) {
  // Counting takes 60 seconds to a minute: posix 125 is column 5 of minute 2.
  const std::int64_t minute = FloorDiv<std::int64_t>(posix, 60);
  Put(p, RowPlace::Guessed, minute, static_cast<int>(posix - minute * 60), shade, false);
}

// Seconds before the first lock in the file's own minutes.
void PutUnplacedInFileMinutes(ReceptionPicture &p) {
  for (const UnplacedSecond &u : p.unplaced) {
    const std::int64_t n = u.index - p.firstIndex;
    Put(p, RowPlace::File, n / 60, static_cast<int>(n % 60), u.shade, false);
  }
  p.unplaced.clear();
}

void PlaceSecond(ReceptionPicture &p, const SecondReport &r) {
  const Shade shade = ShadeOf(r);
  if (p.firstIndex < 0) {
    p.firstIndex = r.index;
  }
  if (r.labelled) {
    const std::int64_t posix = PosixSecondOf(r.label);
    if (!p.everLabelled) {
      // The seconds before the first lock, counted back from it.
      p.everLabelled = true;
      for (const UnplacedSecond &u : p.unplaced) {
        // With the label at index 500, a second waiting at index 440 is placed 60 s before the
        // label's time.
        PutCounted(p, posix - (r.index - u.index), u.shade);
      }
      p.unplaced.clear();
    }
    p.labelIndex = r.index;
    p.labelMinute = r.label.minute;
    p.labelSecond = r.label.second;
    // Only a mark that was read can disagree, and only where there was a prediction; a negative
    // one means none.
    const bool disagree =
        r.predicted >= 0 && IsMark(shade) &&
        (r.predicted == 1) != (shade == Shade::OneSure || shade == Shade::OneUnsure);
    Put(p, RowPlace::Locked, r.label.minute, r.label.second, shade, disagree);
    return;
  }
  if (!p.everLabelled) {
    // The waiting list is bounded. Seconds flushed here stay in file minutes even if a lock comes
    // later.
    if (p.unplaced.size() >= kUnplacedSeconds) {
      PutUnplacedInFileMinutes(p);
    }
    p.unplaced.push_back(UnplacedSecond{r.index, shade});
    return;
  }
  // Distance from the last labelled second: label 58 with after 2 is column 60 of the same minute,
  // while label 40 with after 30 is counted on to column 10 of the next.
  const std::int64_t after = r.index - p.labelIndex;
  // Seconds 59 and 60 of a locked minute carry no label of their own.
  if (after <= 2 && p.labelSecond >= 57 && p.labelSecond + after <= 60) {
    Put(p, RowPlace::Locked, p.labelMinute, static_cast<int>(p.labelSecond + after), shade, false);
    return;
  }
  PutCounted(p, std::int64_t{p.labelMinute} * 60 + p.labelSecond + after, shade);
}

} // namespace

void MergeBin(SeriesBin &into, const SeriesBin &b) {
  into.seconds += b.seconds;
  into.present += b.present;
  into.marks += b.marks;
  for (int i = 0; i < kLockStates; ++i) {
    into.stateNs[i] += b.stateNs[i];
  }
  // lowNs and highNs mean something only where samples is above 0, so an empty side must not enter
  // the minimum or maximum; samples is added last because both tests need its old value.
  if (b.samples > 0) {
    into.lowNs = into.samples > 0 ? std::min(into.lowNs, b.lowNs) : b.lowNs;
    into.highNs = into.samples > 0 ? std::max(into.highNs, b.highNs) : b.highNs;
    into.samples += b.samples;
  }
}

std::string WatchStart(ReceptionPicture &p) {
  // Emptying the line file being read would lose it.
  struct stat in {
  }, out{};
  const bool read =
      p.input == "-" ? fstat(STDIN_FILENO, &in) == 0 : stat(p.input.c_str(), &in) == 0;
  // Device and inode are compared, not names, so a link or a redirected standard input is caught
  // too. This must come before the open, whose O_TRUNC empties the file.
  if (read && stat(p.path.c_str(), &out) == 0 && in.st_dev == out.st_dev &&
      in.st_ino == out.st_ino) {
    return "the picture " + p.path + " is the line file being read: not overwritten";
  }
  p.fd = open(p.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (p.fd < 0) {
    return "cannot write the picture " + p.path + ": " + std::strerror(errno);
  }
  return "";
}

void WatchLevel(ReceptionPicture &p, const SignalChain &chain, bool active, std::int64_t startNs,
                std::int64_t durationNs) {
  // The fold's second runs at the chain's measured rate, on from where it
  // was: a rate that is off smears no pulse over a long file.
  const double t = static_cast<double>(startNs);
  if (t >= p.frameStart + p.framePeriod) {
    // Whole seconds are stepped at the old period before the new rate is taken, so the fold's
    // phase carries on without a jump.
    p.frameStart += std::floor((t - p.frameStart) / p.framePeriod) * p.framePeriod;
  }
  const double rate = chain.phase.gridPeriod;
  // A rate more than 1 % off the nominal second is not used; the fold then runs at 1e9 ns.
  p.framePeriod = rate > 0.99e9 && rate < 1.01e9 ? rate : 1e9;
  const double length = static_cast<double>(durationNs) / p.framePeriod;
  // Counts time at either level, whereas the bins below take only active time.
  p.foldSeconds += length;
  if (!active) {
    return;
  }
  double at = std::fmod((t - p.frameStart) / p.framePeriod, 1.0) * kFoldBins;
  double left = length * kFoldBins;
  if (left >= kFoldBins) {
    // A level lasting 2.25 periods adds 2 to every bin and leaves a quarter turn for the loop
    // below.
    const double whole = std::floor(left / kFoldBins);
    for (double &bin : p.fold) {
      bin += whole;
    }
    left -= whole * kFoldBins;
  }
  while (left > 0) {
    const int bin = static_cast<int>(at) % kFoldBins;
    // Takes up to the next bin edge: from 3.7 with 1.0 left, bin 3 gets 0.3 and bin 4 gets 0.7.
    const double take = std::min(left, std::floor(at) + 1 - at);
    p.fold[bin] += take;
    left -= take;
    at = bin + 1 == kFoldBins ? 0 : std::floor(at) + 1;
  }
}

void WatchOutput(ReceptionPicture &p, const SignalChain &chain, const ChainOutput &out,
                 std::int64_t nowNs) {
  for (const SecondReport &r : out.seconds) {
    const double ago = static_cast<double>(chain.phase.gridIndex - r.index);
    // The second's start is reckoned back from the chain's current grid: with gridIndex 1000,
    // index 997 lies three periods before gridStart.
    const auto ns = static_cast<std::int64_t>(chain.phase.gridStart - ago * chain.phase.gridPeriod);
    SeriesBin &bin = BinOf(p.series, ns);
    ++bin.seconds;
    ++p.secondsRead;
    if (r.present) {
      ++bin.present;
      ++p.secondsPresent;
      if (r.noMarkLlr < 0) {
        ++bin.marks;
      }
    }
    PlaceSecond(p, r);
  }
  for (const Sample &s : out.samples) {
    if (!p.haveOffset) {
      p.haveOffset = true;
      p.firstOffsetNs = s.offsetNs;
    }
    p.lastOffsetNs = s.offsetNs;
    ++p.samples;
    SeriesBin &bin = BinOf(p.series, s.edge.raw);
    // Offsets are kept relative to the file's first sample, so the bins show the change and not
    // the absolute offset.
    const std::int64_t d = s.offsetNs - p.firstOffsetNs;
    bin.lowNs = bin.samples > 0 ? std::min(bin.lowNs, d) : d;
    bin.highNs = bin.samples > 0 ? std::max(bin.highNs, d) : d;
    ++bin.samples;
  }
  for (const MinuteReport &r : out.minutes) {
    // The report's state is charged to the whole stretch since the previous report. It is judged
    // before lockedAtNs is set below, so Lost needs a lock from an earlier report.
    const LockState state = StateOf(r, p.lockedAtNs >= 0);
    AddState(p.series, state, p.stateFromNs, nowNs);
    p.stateFromNs = nowNs;
    if (p.lockedAtNs < 0 && (r.event == LockEvent::Locked || r.locked)) {
      p.lockedAtNs = nowNs;
    }
    p.diagnosis = r.diagnosis;
  }
}

std::string WatchEnd(ReceptionPicture &p, const SignalChain &chain, std::int64_t endNs,
                     const std::string &fault) {
  // The lock's last stretch, as the chain stands at the end.
  const LockState last =
      chain.lock.locked
          ? (chain.lock.hold || chain.lock.contradicted ? LockState::Held : LockState::Locked)
      : p.lockedAtNs >= 0 ? LockState::Lost
                          : LockState::Searching;
  AddState(p.series, last, p.stateFromNs, endNs);
  p.state = last;
  if (!p.everLabelled) {
    PutUnplacedInFileMinutes(p);
  }
  const std::string svg = PictureSvg(p, chain, endNs, fault);
  std::size_t done = 0;
  int reason = 0;
  while (done < svg.size()) {
    const ssize_t n = write(p.fd, svg.data() + done, svg.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // A write that returns 0 sets no errno, so a full disk is given as the reason.
      reason = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // close can still report a failed write; an earlier reason is kept, being the first cause.
  if (close(p.fd) != 0 && reason == 0) {
    reason = errno;
  }
  p.fd = -1;
  return reason == 0 ? "" : "cannot write the picture " + p.path + ": " + std::strerror(reason);
}

#include "lwclkd/signal_chain.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "decode/minute_agreement.h"

namespace {

// The raw clock stood still while the boot clock ran on: a suspend. Time
// daemons slew the boot clock against the raw one by a tenth at most.
constexpr std::int64_t kSuspendNs = 100 * kNsPerMs;
// A second is read once its bins reach past its idle window.
constexpr double kSecondReadNs = 0.91e9;
// The bins are filled a second at a time at most, so that the ring (4 s)
// always holds the second being read.
constexpr std::int64_t kFillStepNs = kNsPerSecond;
// A grid that jumps this far before a lock starts the position and the
// history anew: what was read before lay at another phase.
constexpr double kRestartJumpNs = 50e6;
// How far the grid may leave the course of the last present second before
// a carried minute position is given up: far below the half second at which
// it would count a second more or less.
constexpr double kCarryDriftNs = 100e6;
// The mark windows' spread is learnt over some 60 seconds.
constexpr double kSpreadWeight = 1.0 / 64;
// A mark counts as clear for the log at e^2 to one.
constexpr double kClearMark = 2.0;
// The dip of an inverted line must be this clear (standard errors).
constexpr double kInvertedSnr = 8.0;

bool Suspended(const EdgeTime &before, const EdgeTime &now) {
  const std::int64_t apart = (now.boot - now.raw) - (before.boot - before.raw);
  return apart > kSuspendNs + (now.raw - before.raw) / 10;
}

double ActiveLevel(const SignalChain &c) {
  return c.phase.found ? c.phase.peak.activeLevel : 1.0;
}

double IdleLevel(const SignalChain &c) {
  return c.phase.found ? c.phase.peak.idleLevel : 0.0;
}

// The signal is there, judged from the seconds before the current one.
bool SignalThere(const SignalChain &c) {
  const Presence &p = c.presence;
  if (p.newest < 0) {
    return false;
  }
  double sum = 0;
  for (std::int64_t i = p.newest; i > p.newest - p.window && i >= p.first; --i) {
    sum += p.llr[i % kPresenceRing];
  }
  return sum >= 0;
}

void Account(SignalChain &c, const Sample &s) {
  if (!c.logLocked || s.label.minute < c.logMinute) {
    return;
  }
  if (s.label.minute == c.logMinute) {
    ++c.report.sent;
    if (c.offsetCount < 62) {
      c.offsets[c.offsetCount++] = s.offsetNs;
    }
  } else {
    ++c.nextSent;
    if (c.nextOffsetCount < 62) {
      c.nextOffsets[c.nextOffsetCount++] = s.offsetNs;
    }
  }
}

void FillReception(SignalChain &c, MinuteReport &r) {
  r.phaseFound = c.phase.found;
  r.phaseSpreadMs = c.phase.peak.spreadMs;
  r.bitSeparation = BitSeparation(c.model);
  r.bitFlips = BitFlipShare(c.model);
  r.positionDecided = c.lock.locked || c.position.decided;
  r.positionMargin = c.position.margin;
  r.margin = c.lock.last.any ? c.lock.last.margin : 0;
  r.needed = c.lock.needed;
  r.minutesSearched = c.lock.minutesSearched;
  r.held = c.lock.hold || c.lock.contradicted;
  r.contradicted = c.lock.contradicted;
  if (!c.phase.found) {
    if (c.phase.peak.dipSnr >= kInvertedSnr) {
      r.diagnosis = LineDiagnosis::Inverted;
    } else if (r.flat >= 60) {
      r.diagnosis = LineDiagnosis::Flat;
    } else {
      r.diagnosis = LineDiagnosis::NoMarks;
    }
  }
}

void EndLogMinute(SignalChain &c, ChainOutput &out, const char *note = "") {
  MinuteReport &r = c.report;
  r.locked = c.logLocked;
  r.minute = c.logMinute;
  if (*note != '\0') {
    r.note = note;
  }
  FillReception(c, r);
  if (r.locked) {
    // Every pulse second of the minute was due by now: 59, or 60 where a
    // leap second ended it.
    const std::int16_t whole = c.logMinute == c.lock.longMinute ? 60 : 59;
    const std::int16_t due =
        static_cast<std::int16_t>(whole > c.logFirstDue ? whole - c.logFirstDue : 0);
    r.missed = static_cast<std::int16_t>(due > r.sent ? due - r.sent : 0);
  }
  r.samples = c.offsetCount;
  if (c.offsetCount > 0) {
    std::int64_t *first = c.offsets;
    std::int64_t *end = c.offsets + c.offsetCount;
    std::sort(first, end);
    const int n = c.offsetCount;
    r.medianNs = n % 2 != 0 ? first[n / 2] : (first[n / 2 - 1] + first[n / 2]) / 2;
    r.spreadNs = end[-1] - first[0];
  }
  out.minutes.push_back(r);
  c.report = MinuteReport{};
  c.logFirstDue = 0;
  // The next minute's samples so far become the logged minute's.
  c.report.sent = c.nextSent;
  std::copy(c.nextOffsets, c.nextOffsets + c.nextOffsetCount, c.offsets);
  c.offsetCount = c.nextOffsetCount;
  c.nextSent = 0;
  c.nextOffsetCount = 0;
}

// The telegram of the framed minute whose second 0 is grid second `zero`,
// by its soft bits' signs, with every check of its fields.
void TelegramOf(const SignalChain &c, std::int64_t zero, MinuteReport &r) {
  r.haveTelegram = true;
  for (int s = 0; s < kTelegramBits; ++s) {
    const SecondRecord rec = RecordAt(c.history, zero + s);
    r.bits[s] = static_cast<std::int16_t>(rec.present && BitLlr(c.model, rec.stats) > 0 ? 1 : 0);
  }
  r.check = CheckMinute(r.bits, 59, r.time);
  r.checksPass = r.check.outcome != BitOutcome::Failed;
}

// The samples' edge of the grid second being read.
void JudgeEdge(SignalChain &c, ChainOutput &out) {
  SecondReport &r = c.current;
  r = SecondReport{};
  r.index = c.phase.gridIndex;
  const double start = c.phase.gridStart;
  r.edge = FindPulseEdge(c.bins, c.window, start, ActiveLevel(c), IdleLevel(c));
  r.labelled = LabelOf(c.lock, r.index, &r.label);
  if (!r.labelled) {
    return;
  }
  if (!IsPulseSecond(c.lock, r.label)) {
    r.notSent = "no pulse in this second";
  } else if (c.lock.hold) {
    r.notSent = "held until a minute confirms the count after a month-end minute";
  } else if (c.lock.contradicted) {
    r.notSent = "held: the last minutes favour another time";
  } else if (!SignalThere(c)) {
    r.notSent = "no signal";
  } else if (!r.edge.found) {
    r.notSent = r.edge.why;
  } else {
    Sample s;
    s.edge = r.edge.edge.at;
    s.label = r.label;
    s.leap = LeapFlagOf(c.lock, r.label);
    s.offsetNs = PosixSecondOf(s.label) * kNsPerSecond - s.edge.real;
    out.samples.push_back(s);
    Account(c, s);
    r.sent = true;
    r.offsetNs = s.offsetNs;
    r.leap = s.leap;
  }
}

// Restarts what a grid at another phase makes worthless.
void StartOver(SignalChain &c, std::int64_t from) {
  c.position = MinutePosition{};
  c.positionCarried = false;
  StartHistory(c.history, from);
  // The seconds read at the old phase say nothing of the signal's presence
  // at the new one.
  c.presence = Presence{};
  DropLock(c.lock, from);
  for (PendingSecond &p : c.pending) {
    p = PendingSecond{};
  }
}

// The known content of a judged second: the model learns from it. With a
// lock, the marks; its bits are learnt minute by minute (time_lock), from
// the minutes that do not contradict it.
void Learn(SignalChain &c, std::int64_t index, const SecondRecord &rec) {
  if (!rec.present) {
    return;
  }
  int second = -1;
  std::int16_t bit = -1;
  bool marked = false;
  if (c.lock.locked) {
    if (c.lock.hold) {
      return;
    }
    UtcSecond s;
    LabelOf(c.lock, index, &s);
    second = s.second;
    marked = IsPulseSecond(c.lock, s);
  } else if (c.position.decided) {
    second = static_cast<int>(((index - (c.position.position + 1)) % 60 + 60) % 60);
    bit = second == 0 ? 0 : second == 20 ? 1 : -1;
  }
  if (second < 0) {
    return;
  }
  LearnMark(c.model, rec.stats, c.lock.locked ? marked : second < 59);
  if (bit >= 0 && second < 59) {
    LearnBit(c.model, rec.stats, bit);
  }
}

const char *EventNote(LockEvent e) {
  switch (e) {
  case LockEvent::Lost:
    return "lock lost: no signal for 10 minutes";
  case LockEvent::Dropped:
    return "lock ended: four minutes in a row favour another time; it starts anew from them";
  case LockEvent::Moved:
    return "lock moved: another time leads it by the margin";
  default:
    return "";
  }
}

// The judged second `index` (kPresenceAhead behind the newest read).
void Judge(SignalChain &c, const PendingSecond &p, ChainOutput &out, bool verbose) {
  SecondRecord rec;
  rec.stats = p.stats;
  rec.present = IsPresent(c.presence, p.index);
  AddSecond(c.history, p.index, rec);
  if (rec.stats.flat && c.report.flat < 60) {
    ++c.report.flat;
  }
  if (rec.present) {
    ++c.report.present;
    c.report.marks = static_cast<std::int16_t>(
        c.report.marks + (NoMarkLlr(c.model, rec.stats) < -kClearMark ? 1 : 0));
  }
  if (rec.present) {
    c.anchorStart = c.phase.gridStart;
    c.anchorIndex = c.phase.gridIndex;
    c.anchorPeriod = c.phase.gridPeriod;
  } else if (c.positionCarried) {
    const double course =
        c.anchorStart + static_cast<double>(c.phase.gridIndex - c.anchorIndex) * c.anchorPeriod;
    if (std::fabs(c.phase.gridStart - course) > kCarryDriftNs) {
      c.position = MinutePosition{};
      c.positionCarried = false;
    }
  }
  if (!c.lock.locked && p.index % 10 == 0) {
    const std::int16_t carried = c.position.position;
    JudgePosition(c.position, c.history, c.model, c.lock.historyFrom);
    if (c.positionCarried && c.position.leader == carried && c.position.margin >= kPositionMargin) {
      c.positionCarried = false; // the new seconds decide it on their own
    } else if (c.positionCarried && c.position.leader != carried &&
               c.position.margin >= kPositionMargin / 2) {
      // The new seconds speak against it: it is decided afresh.
      c.position = MinutePosition{};
      c.positionCarried = false;
      JudgePosition(c.position, c.history, c.model, c.lock.historyFrom);
    }
  }
  const bool wasLocked = c.lock.locked;
  // Where the lock's minutes put second 59 from the next minute on.
  const bool carry = c.lock.locked && !c.lock.hold;
  const auto lockedPosition =
      static_cast<std::int16_t>(((c.lock.zeroIndex + c.lock.zeroLength - 1) % 60 + 60) % 60);
  const LockEvent event = NoteSecond(c.lock, c.history, c.position, c.model, p.index);
  // After the lock has counted the second: a month-end minute's second 59
  // is known to carry a pulse or not only then.
  Learn(c, p.index, rec);
  if (event != LockEvent::None) {
    c.report.event = event;
  }
  if (c.lock.locked) {
    c.positionCarried = false;
  }
  if (wasLocked && !c.lock.locked) {
    EndLogMinute(c, out, EventNote(event));
    c.logLocked = false;
    c.logFrom = p.index;
    c.position = MinutePosition{};
    c.positionCarried = event == LockEvent::Lost && carry;
    if (c.positionCarried) {
      c.position.decided = true;
      c.position.position = lockedPosition;
      c.position.leader = lockedPosition;
    }
  }
  if (c.lock.locked && (!wasLocked || event == LockEvent::Moved)) {
    if (!wasLocked) {
      EndLogMinute(c, out);
    }
    UtcSecond s;
    LabelOf(c.lock, p.index, &s);
    c.logLocked = true;
    c.logMinute = s.minute;
    // Its seconds before the next one were never due.
    c.logFirstDue = static_cast<std::int16_t>(s.second + 1);
  }
  if (c.lock.locked) {
    UtcSecond s;
    LabelOf(c.lock, p.index, &s);
    // The last second of the logged minute: it ends with its telegram.
    if (s.minute == c.logMinute && s.second == 58) {
      TelegramOf(c, p.index - 58, c.report);
    }
    if (s.minute > c.logMinute) {
      EndLogMinute(c, out);
      c.logMinute = s.minute;
    }
  } else {
    if (c.position.decided) {
      const std::int64_t zero = (c.position.position + 1) % 60;
      if (((p.index - zero) % 60 + 60) % 60 == 58) {
        TelegramOf(c, p.index - 58, c.report);
      }
    }
    if (p.index - c.logFrom >= 60) {
      EndLogMinute(c, out);
      c.logFrom = p.index;
    }
  }
  if (verbose) {
    SecondReport r = p.report;
    r.present = rec.present;
    r.bitLlr = rec.present ? BitLlr(c.model, rec.stats) : 0;
    r.noMarkLlr = rec.present ? NoMarkLlr(c.model, rec.stats) : 0;
    UtcSecond s;
    if (LabelOf(c.lock, p.index, &s) && s.second < 59) {
      r.labelled = true;
      r.label = s;
      Hypothesis h;
      h.utc = s.minute + 1;
      h.course = c.lock.course;
      r.predicted = BitOf(PredictedFields(h, 0), s.second);
    }
    out.seconds.push_back(r);
  }
}

// The grid second being read has its bins: its evidence, the judgement of
// the one kPresenceAhead before it, the grid's next second.
void FinishSecond(SignalChain &c, ChainOutput &out) {
  const std::int64_t index = c.phase.gridIndex;
  const SecondStats stats = StatsOf(c.bins, c.phase.gridStart, c.phase.gridPeriod);
  if (c.phase.found) {
    // The mark window's spread over the seconds that have a mark.
    const double active = c.phase.peak.activeLevel;
    const double idle = c.phase.peak.idleLevel;
    const double d = stats.mark - active;
    // Seconds far off the active level (second 59, a lost pulse) stay out:
    // the spread is that of the seconds with a mark.
    if (!stats.flat && std::fabs(d) < 3 * c.markSpread &&
        std::fabs(d) < (active - idle) / 2 + 3 * c.markSpread) {
      // Counted from the first such second, then over the last 64.
      ++c.markSeconds;
      const double w = c.markSeconds < 64 ? 1.0 / c.markSeconds : kSpreadWeight;
      c.markVariance = (1 - w) * c.markVariance + w * d * d;
      c.markSpread = std::sqrt(c.markVariance);
    }
    SetPriors(c.model, active, idle, c.markSpread);
    NotePresence(c.presence, index, stats, MarkContrast(c.model), MarkSpread(c.model));
  } else {
    NotePresence(c.presence, index, stats, 0, 0);
  }
  PendingSecond &slot = c.pending[index % (kPresenceAhead + 1)];
  const PendingSecond judged = slot;
  slot.index = index;
  slot.stats = stats;
  slot.report = c.current;
  if (judged.index >= 0 && judged.index == index - kPresenceAhead - 1) {
    // (the slot held the second kPresenceAhead + 1 before: judged already)
  }
  const std::int64_t toJudge = index - kPresenceAhead;
  const PendingSecond &j = c.pending[toJudge % (kPresenceAhead + 1)];
  if (toJudge >= 0 && j.index == toJudge) {
    Judge(c, j, out, true);
  }
  const PulseEdge &e = c.current.edge;
  const bool steer = e.found && e.clean;
  if (steer) {
    NoteCleanEdge(c.window, e.offsetNs);
  }
  AdvanceGrid(c.phase, steer, e.offsetNs);
  if (std::fabs(c.phase.gridJumpNs) > kRestartJumpNs && !c.lock.locked) {
    StartOver(c, c.phase.gridIndex);
  }
  c.edgeJudged = false;
}

void Consume(SignalChain &c, ChainOutput &out) {
  LevelBins &b = c.bins;
  for (; c.folded < b.complete; ++c.folded) {
    const std::int64_t start = b.originRaw + c.folded * kBinNs;
    const std::int64_t seconds = c.phase.foldedSeconds;
    FoldBin(c.phase, start, static_cast<float>(BinAt(b, c.folded)) / kBinFull);
    if (c.phase.foldedSeconds != seconds) {
      UpdatePhase(c.phase);
    }
  }
  const double known = static_cast<double>(b.originRaw + b.complete * kBinNs);
  for (;;) {
    if (!c.edgeJudged) {
      if (known < PulseEdgeDue(c.window, c.phase.gridStart)) {
        return;
      }
      JudgeEdge(c, out);
      c.edgeJudged = true;
    }
    if (known < c.phase.gridStart + kSecondReadNs) {
      return;
    }
    FinishSecond(c, out);
  }
}

void Advance(SignalChain &c, std::int64_t raw, ChainOutput &out) {
  while (c.bins.filledRaw < raw) {
    const std::int64_t step =
        raw - c.bins.filledRaw > kFillStepNs ? c.bins.filledRaw + kFillStepNs : raw;
    FillBins(c.bins, step);
    Consume(c, out);
  }
}

void Restart(SignalChain &c, const EdgeTime &now, ChainOutput &out) {
  if (c.logLocked || c.lock.locked) {
    EndLogMinute(c, out,
                 "the machine was suspended: the phase, the position and the lock start over");
  }
  const bool active = c.bins.active;
  const std::int64_t work = c.lock.work;
  StartChain(c, active, now);
  c.lock.work = work;
}

} // namespace

void StartChain(SignalChain &chain, bool active, const EdgeTime &at) {
  chain.bins = LevelBins{};
  StartBins(chain.bins, active, at.raw);
  StartPhase(chain.phase, at.raw);
  chain.model = LevelModel{};
  chain.presence = Presence{};
  chain.window = EdgeWindow{};
  chain.folded = 0;
  chain.edgeJudged = false;
  chain.current = SecondReport{};
  chain.markSpread = 0.5;
  chain.markVariance = 0;
  chain.markSeconds = 0;
  chain.logLocked = false;
  chain.logMinute = 0;
  chain.logFrom = 0;
  chain.report = MinuteReport{};
  chain.offsetCount = 0;
  chain.nextSent = 0;
  chain.nextOffsetCount = 0;
  StartOver(chain, 0);
  chain.started = true;
  chain.last = at;
}

void FeedEdge(SignalChain &chain, const LineEdge &edge, ChainOutput &out) {
  if (Suspended(chain.last, edge.at)) {
    Restart(chain, edge.at, out);
  } else {
    Advance(chain, edge.at.raw, out);
  }
  chain.last = edge.at;
  AddEdge(chain.bins, edge);
  Consume(chain, out);
}

void AdvanceChain(SignalChain &chain, const EdgeTime &now, ChainOutput &out) {
  if (Suspended(chain.last, now)) {
    Restart(chain, now, out);
  } else {
    Advance(chain, now.raw, out);
  }
  chain.last = now;
}

std::int64_t ChainDeadline(const SignalChain &chain) {
  const double due = chain.edgeJudged ? chain.phase.gridStart + kSecondReadNs
                                      : PulseEdgeDue(chain.window, chain.phase.gridStart);
  // The bins up to there are whole at the end of the bin that holds it.
  const std::int64_t origin = chain.bins.originRaw;
  const std::int64_t bins =
      static_cast<std::int64_t>(std::ceil((due - static_cast<double>(origin)) / kBinNs));
  return origin + (bins > chain.bins.complete ? bins : chain.bins.complete + 1) * kBinNs;
}

std::int64_t NextExpectedEdge(const SignalChain &chain, std::int64_t raw) {
  if (!chain.phase.found) {
    return -1;
  }
  // The second under way, until its bit window has passed (250 ms); else
  // the next one.
  const double period = chain.phase.gridPeriod;
  const double late = static_cast<double>(raw) - 250e6;
  double at = chain.phase.gridStart;
  while (at + period <= late) {
    at += period;
  }
  while (at > late + period) {
    at -= period;
  }
  return static_cast<std::int64_t>(at < late ? at + period : at);
}

std::string ChainStateText(const SignalChain &chain) {
  const TimeLock &l = chain.lock;
  if (l.locked) {
    UtcSecond s;
    LabelOf(l, l.zeroIndex, &s);
    const std::int32_t m = s.minute;
    std::string text = "locked, at " + std::to_string(m % 1440 / 60) + ":" +
                       (m % 60 < 10 ? "0" : "") + std::to_string(m % 60) + " UTC";
    if (l.hold) {
      text += ", samples held until a minute confirms the count";
    } else if (l.contradicted) {
      text += ", samples held: the last minutes favour another time";
    }
    return text;
  }
  if (!chain.phase.found) {
    return "not locked: looking for the second's phase";
  }
  if (!chain.position.decided) {
    return "not locked: looking for the minute mark";
  }
  return "not locked: the time's margin is not reached yet";
}

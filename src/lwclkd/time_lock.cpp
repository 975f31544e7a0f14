#include "lwclkd/time_lock.h"

#include <bit>
#include <cmath>
#include <initializer_list>

namespace {

// The seconds after which a field of the telegram is whole: the zone bits,
// the minute, the hour, the day, the weekday, the month, the year, the
// date's parity. Before a lock the time is judged at each; with a lock,
// once a minute, after the date.
constexpr int kFieldEnds[] = {18, 28, 35, 41, 44, 49, 57, 58};
constexpr int kLastField = 58;
// A bit against the lock's prediction at least this clear contradicts it.
constexpr double kClearAgainst = 3.0;
// A minute with this many clear bits against the lock names another time:
// its bits are not taken for flips.
constexpr int kWholeMinuteAgainst = 3;
// Contradictions are looked for over the last 1 to 10 minutes; four minutes
// in a row that each favour the same other time end the lock.
constexpr int kSuffixMinutes = 10;
constexpr std::int16_t kDropAfter = 4;
constexpr double kMinuteMost = kTimeMargin / 3 + 0.01;
// A second 59 whose mark is this clear (ln, against no mark) carried a pulse.
constexpr double kClearPulse = 7.0;
// The share of 1 bits among the bits no hypothesis predicts.
constexpr double kOneShare = 0.4;

std::int64_t FloorDiv60(std::int64_t a) {
  return a >= 0 ? a / 60 : -((-a + 59) / 60);
}

// The soft bit of a held second: nothing for an erasure.
float LlrOf(const SecondHistory &h, const LevelModel &m, std::int64_t index) {
  const SecondRecord r = RecordAt(h, index);
  return r.present ? static_cast<float>(BitLlr(m, r.stats)) : 0.0f;
}

// The minutes of the history whose second 0 lies at `first` + 60 k, up to
// the one holding `newest` (its seconds after `newest` unknown), the newest
// kMostMinutes of them.
int Frame(const SecondHistory &h, const LevelModel &m, std::int64_t first, std::int64_t newest,
          SearchMinute *out) {
  if (newest < first) {
    return 0;
  }
  std::int64_t count = (newest - first) / 60 + 1;
  if (count > kMostMinutes) {
    first += (count - kMostMinutes) * 60;
    count = kMostMinutes;
  }
  for (std::int64_t j = 0; j < count; ++j) {
    const std::int64_t zero = first + j * 60;
    for (int s = 0; s < kMinuteBits; ++s) {
      out[j].llr[s] = zero + s <= newest ? LlrOf(h, m, zero + s) : 0.0f;
    }
  }
  return static_cast<int>(count);
}

SearchMinute *Buffer() {
  static thread_local SearchMinute minutes[kMostMinutes];
  return minutes;
}

// The first second 0 of the framing at or after `from`, the framing's
// seconds 0 lying at `anyZero` + 60 k.
std::int64_t FirstZero(std::int64_t from, std::int64_t anyZero) {
  const std::int64_t k = FloorDiv60(from - anyZero);
  std::int64_t zero = anyZero + k * 60;
  return zero < from ? zero + 60 : zero;
}

// Whether `h`, whose newest telegram was sent in the minute whose second 0
// is grid second `zero`, labels that second as the lock does.
bool SameLabels(const TimeLock &lock, const Hypothesis &h, std::int64_t zero) {
  UtcSecond s;
  return LabelOf(lock, zero, &s) && s.second == 0 && s.minute == h.utc - 1;
}

void Lock(TimeLock &lock, const Hypothesis &h, std::int64_t zero) {
  lock.locked = true;
  lock.zeroIndex = zero;
  lock.zeroMinute = h.utc - 1;
  lock.zeroLength = 60;
  lock.course = h.course;
  lock.contradicted = false;
  lock.contradictingMinutes = 0;
  lock.hold = false;
  lock.leap = LeapWatch{};
  lock.leapNoted = -1;
}

// Whether the best hypothesis's lead rests on more than one minute: for
// each hypothesis close behind it (within the margin and one clean bit),
// the lead without the minute that gave most of it must still be a
// quarter of the margin. A pulse of the wrong length in two bits of one
// minute can make a neighbouring time fit that minute best; the minutes
// before or after it then do not agree, and a clean signal gives the same
// lead again in its next minute. Where more rivals lie that close than
// the search kept, nothing is taken.
bool LeadConfirmed(const SearchResult &r, const SearchMinute *minutes, int count, double bitCap,
                   double margin) {
  if (r.margin < margin) {
    return false;
  }
  const double near = margin + bitCap;
  if (r.nearest == kNearest && r.best.score - r.near[kNearest - 1].score < near) {
    return false;
  }
  static thread_local double own[kMostMinutes];
  for (int j = 0; j < count; ++j) {
    own[j] = MinuteScoreOf(r.best, minutes[j], count - 1 - j);
  }
  for (int i = 1; i < r.nearest; ++i) {
    if (r.best.score - r.near[i].score >= near) {
      break;
    }
    double total = 0;
    double largest = -1e300;
    for (int j = 0; j < count; ++j) {
      const double d = own[j] - MinuteScoreOf(r.near[i], minutes[j], count - 1 - j);
      total += d;
      largest = d > largest ? d : largest;
    }
    // The off-rule start is no minute's: it stays in the lead.
    const double prior = r.best.score - r.near[i].score - total;
    if (total + prior - largest < margin / 4) {
      return false;
    }
  }
  return true;
}

// The margin that makes a wrong lock less likely than 10^-9: the least L
// with min over s of e^(-s L) times the sum over the wrong hypotheses h of
// M(s)^(bits in which h differs from the true time) below 10^-9, where
// M(s) is the bit model's overlap (Chernoff's bound on each, then the
// union). At s = 1, M = 1 and it is the count of hypotheses: kTimeMargin.
// The best hypothesis stands in for the true time. The minutes are
// overwritten (each seen bit by its weight in the sum): frame them again.
double NeededMargin(const Hypothesis &best, SearchMinute *minutes, int count,
                    const LevelModel &model) {
  // Which bits were seen, and the best's bit there (0 or 1), or -1.
  static thread_local std::int8_t seen[kMostMinutes][kMinuteBits];
  for (int j = 0; j < count; ++j) {
    const TelegramFields f = PredictedFields(best, count - 1 - j);
    for (int i = 0; i < kMinuteBits; ++i) {
      const std::int16_t bit = BitOf(f, i);
      // Bits 0 and 20 are the same in every hypothesis: no distance.
      seen[j][i] = static_cast<std::int8_t>(
          minutes[j].llr[i] != 0.0f && bit >= 0 && i != 0 && i != 20 ? bit : -1);
    }
  }
  double needed = kTimeMargin;
  for (const double s : {0.5, 0.65, 0.8, 0.9}) {
    const double overlap = BitOverlap(model, s);
    if (!(overlap > 0) || overlap >= 1) {
      continue;
    }
    const double ln = std::log(overlap);
    double base = 0;
    for (int j = 0; j < count; ++j) {
      for (int i = 0; i < kMinuteBits; ++i) {
        const std::int8_t bit = seen[j][i];
        minutes[j].llr[i] = bit < 0 ? 0.0f : static_cast<float>(bit != 0 ? -ln : ln);
        base += bit > 0 ? ln : 0.0;
      }
    }
    const double all = base + LogSumOverHypotheses(minutes, count);
    // Less the best's own term, 1; what is left is the wrong ones'.
    const double wrong = all > 1e-9 ? all + std::log(-std::expm1(-all)) : -30;
    const double margin = (kUnlikely + wrong) / s;
    needed = margin < needed ? margin : needed;
  }
  return needed < kUnlikely ? kUnlikely : needed;
}

// The judgement before a lock, at the end of a field group.
LockEvent JudgeUnlocked(TimeLock &lock, const SecondHistory &h, const MinutePosition &position,
                        LevelModel &model, std::int64_t index, bool minuteEnd) {
  const std::int64_t anyZero = (position.position + 1) % 60;
  // The minute the history begins in counts, its seconds before that
  // unknown.
  const std::int64_t from = lock.historyFrom > h.from ? lock.historyFrom : h.from;
  const std::int64_t first = FirstZero(from - 59, anyZero);
  SearchMinute *minutes = Buffer();
  const int count = Frame(h, model, first, index, minutes);
  if (count == 0) {
    return LockEvent::None;
  }
  // A newest minute without a soft bit (the signal absent) changes nothing.
  bool any = false;
  for (const float llr : minutes[count - 1].llr) {
    any = any || llr != 0.0f;
  }
  if (!any) {
    return LockEvent::None;
  }
  const std::int64_t newestZero = FirstZero(index - 59, anyZero);
  lock.last = SearchTime(minutes, count, kOffRulePenalty);
  lock.minutesSearched = static_cast<std::int16_t>(count);
  lock.work += lock.last.work;
  if (!lock.last.any) {
    return LockEvent::None;
  }
  if (minuteEnd) {
    // The best time's clear misfits in the minute just ended: the share of
    // pulses of the wrong length shows there long before bits 0 and 20
    // alone would show it.
    const TelegramFields f = PredictedFields(lock.last.best, 0);
    for (int s = 1; s < kMinuteBits; ++s) {
      const std::int16_t bit = BitOf(f, s);
      const SecondRecord r = RecordAt(h, newestZero + s);
      if (bit >= 0 && s != 20 && r.present) {
        LearnFlips(model, r.stats, bit);
      }
    }
  }
  // The union bound is worth its cost only where the margin could suffice.
  const double cap = BitStrength(model);
  if (LeadConfirmed(lock.last, minutes, count, cap, kUnlikely)) {
    // The union bound costs some searches: once a minute, or when the
    // margin has come past what it asked last.
    if (minuteEnd || lock.last.margin >= lock.needed || lock.neededFor != newestZero) {
      lock.needed = NeededMargin(lock.last.best, minutes, count, model);
      lock.neededFor = newestZero;
      Frame(h, model, first, index, minutes);
    }
    if (LeadConfirmed(lock.last, minutes, count, cap, lock.needed)) {
      Lock(lock, lock.last.best, newestZero);
      // The leap second's announcement from the minutes already read.
      for (int j = 0; j < count; ++j) {
        if (minutes[j].llr[19] != 0.0f) {
          lock.leapNoted = lock.zeroMinute - (count - 1 - j);
          NoteBit19(lock.leap, lock.leapNoted, minutes[j].llr[19]);
        }
      }
      return LockEvent::Locked;
    }
  }
  return LockEvent::None;
}

// The hypothesis the lock itself is, for the minutes framed up to the one
// whose second 0 is `newestZero`.
Hypothesis LockHypothesis(const TimeLock &lock, std::int64_t newestZero) {
  UtcSecond s;
  LabelOf(lock, newestZero, &s);
  Hypothesis h;
  h.utc = s.minute + 1;
  h.course = lock.course;
  return h;
}

// How far `a` leads `b` over the minutes, each minute's part in it held
// within a third of the margin: a minute can be garbled as a whole, and
// then it tells nothing of the time, so that three minutes at least must
// favour another time.
double CappedLead(const Hypothesis &a, const Hypothesis &b, const SearchMinute *minutes,
                  int count) {
  double lead = 0;
  for (int j = 0; j < count; ++j) {
    double d =
        MinuteScoreOf(a, minutes[j], count - 1 - j) - MinuteScoreOf(b, minutes[j], count - 1 - j);
    d = d > kMinuteMost ? kMinuteMost : d < -kMinuteMost ? -kMinuteMost : d;
    lead += d;
  }
  return lead;
}

LockEvent JudgeLocked(TimeLock &lock, const SecondHistory &h, LevelModel &model,
                      std::int64_t index) {
  const std::int64_t newestZero = index - kLastField;
  const std::int64_t from = lock.historyFrom > h.from ? lock.historyFrom : h.from;
  const std::int64_t first = FirstZero(from - 59, newestZero);
  SearchMinute *minutes = Buffer();
  const int count = Frame(h, model, first, index, minutes);
  if (count == 0) {
    return LockEvent::None;
  }
  lock.last = SearchTime(minutes, count, kOffRulePenalty);
  lock.minutesSearched = static_cast<std::int16_t>(count);
  lock.work += lock.last.work;
  const Hypothesis &best = lock.last.best;
  if (SameLabels(lock, best, newestZero)) {
    lock.course = best.course; // through a change of zone
  } else if (lock.last.margin >= kTimeMargin &&
             CappedLead(best, LockHypothesis(lock, newestZero), minutes, count) >= kTimeMargin) {
    // Another time leads by the margin over everything, each minute
    // counted for a third of it at most.
    Lock(lock, best, newestZero);
    return LockEvent::Moved;
  }
  // Contradictions: looked for only where the newest minute has a bit
  // clearly against the lock, or one is under way.
  const Hypothesis mine = LockHypothesis(lock, newestZero);
  int against = 0;
  std::uint64_t againstMask = 0;
  const TelegramFields predicted = PredictedFields(mine, 0);
  for (int s = 1; s < kMinuteBits; ++s) {
    const std::int16_t bit = BitOf(predicted, s);
    const float llr = minutes[count - 1].llr[s];
    if (bit >= 0 && (bit != 0 ? llr : -llr) <= -kClearAgainst) {
      ++against;
      againstMask |= std::uint64_t{1} << s;
    }
  }
  // The model learns a minute's bits from the lock, flips and all, one
  // minute late: a bit clearly against the lock in two minutes running is
  // no flip but another time, and a minute with several such bits names
  // another time as a whole; neither is learnt from.
  if (lock.learnZero == newestZero - 60 && !lock.hold) {
    const bool systematic = (lock.learnAgainst & againstMask) != 0;
    if (!systematic && std::popcount(lock.learnAgainst) < kWholeMinuteAgainst) {
      const TelegramFields before = PredictedFields(lock.learnHyp, 0);
      for (int s = 1; s < kMinuteBits; ++s) {
        const std::int16_t bit = BitOf(before, s);
        const SecondRecord r = RecordAt(h, lock.learnZero + s);
        if (bit >= 0 && r.present) {
          LearnBit(model, r.stats, bit);
        }
      }
    }
  }
  lock.learnZero = newestZero;
  lock.learnAgainst = againstMask;
  lock.learnHyp = mine;
  if (against == 0 && !lock.contradicted) {
    return LockEvent::None;
  }
  bool found = false;
  Hypothesis other;
  int suffixFound = 0;
  for (int w = 1; w <= kSuffixMinutes && w <= count && !found; ++w) {
    const SearchMinute *suffix = minutes + (count - w);
    const SearchResult r = SearchTime(suffix, w, kOffRulePenalty);
    lock.work += r.work;
    for (int i = 0; i < r.nearest && !found; ++i) {
      const Hypothesis &cand = r.near[i];
      if (SameLabels(lock, cand, newestZero)) {
        continue;
      }
      if (CappedLead(cand, mine, suffix, w) >= kTimeMargin) {
        found = true;
        other = cand;
        suffixFound = w;
      }
    }
  }
  if (!found) {
    if (lock.contradicted) {
      lock.contradicted = false;
      lock.contradictingMinutes = 0;
      return LockEvent::Resumed;
    }
    return LockEvent::None;
  }
  const bool favours =
      MinuteScoreOf(other, minutes[count - 1], 0) > MinuteScoreOf(mine, minutes[count - 1], 0);
  const bool wasContradicted = lock.contradicted;
  if (wasContradicted && other.utc == lock.contradicting + 1 && favours) {
    ++lock.contradictingMinutes;
  } else {
    lock.contradictingMinutes = favours ? 1 : 0;
  }
  lock.contradicted = true;
  lock.contradicting = other.utc;
  if (lock.contradictingMinutes >= kDropAfter) {
    // The history starts anew from the minutes that contradict.
    DropLock(lock, newestZero - std::int64_t{suffixFound - 1} * 60);
    return LockEvent::Dropped;
  }
  return wasContradicted ? LockEvent::None : LockEvent::Contradicted;
}

// ln p(level | the second's role) less the same for a mark of unknown bit,
// for the roles a second has under one counting of a month-end minute.
double RoleScore(const SecondHistory &h, const LevelModel &model, std::int64_t index, bool noMark,
                 std::int16_t bit) {
  const SecondRecord r = RecordAt(h, index);
  if (!r.present) {
    return 0;
  }
  if (noMark) {
    return NoMarkLlr(model, r.stats);
  }
  const double llr = BitLlr(model, r.stats);
  if (bit < 0) {
    return 0;
  }
  return (bit != 0 ? llr : 0.0) - std::log((1 - kOneShare) + kOneShare * std::exp(llr));
}

// The role of grid second `index` when the month-end minute that begins at
// `zero` lasts `length` seconds: its score for the lock's time.
double CountingScore(const TimeLock &lock, const SecondHistory &h, const LevelModel &model,
                     std::int64_t zero, std::int32_t monthEnd, int length, std::int64_t index) {
  const std::int64_t into = index - zero;
  if (into < length) {
    if (into == 59 && length == 61) {
      return RoleScore(h, model, index, false, 0); // the leap minute's pulse: a 0 bit
    }
    return RoleScore(h, model, index, into >= 59, -1);
  }
  const std::int64_t after = into - length;
  const std::int32_t sentIn = monthEnd + 1 + static_cast<std::int32_t>(after / 60);
  const int second = static_cast<int>(after % 60);
  if (second == 59) {
    return RoleScore(h, model, index, true, -1);
  }
  const TelegramFields f = FieldsOf(sentIn + 1, lock.course);
  return RoleScore(h, model, index, false, BitOf(f, second));
}

LockEvent Count(TimeLock &lock, const SecondHistory &h, const LevelModel &model,
                std::int64_t index) {
  // holdFrom is second 59 of the month-end minute.
  const std::int64_t zero = lock.holdFrom - 59;
  const std::int32_t monthEnd = lock.holdMinute;
  for (std::int64_t i = lock.countedTo + 1; i <= index; ++i) {
    lock.countEvidence += CountingScore(lock, h, model, zero, monthEnd, 61, i) -
                          CountingScore(lock, h, model, zero, monthEnd, 60, i);
  }
  lock.countedTo = index;
  if (std::fabs(lock.countEvidence) < kCountMargin) {
    return LockEvent::None;
  }
  const int length = lock.countEvidence > 0 ? 61 : 60;
  if (length == 61) {
    lock.longMinute = lock.holdMinute;
  }
  // The lock counted on with a length it guessed: put it right.
  if (lock.zeroIndex > zero) {
    lock.zeroIndex += length - lock.holdGuess;
  } else {
    lock.zeroLength = static_cast<std::int16_t>(length);
  }
  lock.hold = false;
  // The search reads only minutes counted alike.
  lock.historyFrom = zero + length;
  return LockEvent::Counted;
}

} // namespace

bool LabelOf(const TimeLock &lock, std::int64_t index, UtcSecond *label) {
  if (!lock.locked) {
    return false;
  }
  const std::int64_t d = index - lock.zeroIndex;
  if (d >= 0 && d < lock.zeroLength) {
    *label = UtcSecond{lock.zeroMinute, static_cast<std::int16_t>(d)};
    return true;
  }
  if (d >= lock.zeroLength) {
    const std::int64_t after = d - lock.zeroLength;
    *label = UtcSecond{lock.zeroMinute + 1 + static_cast<std::int32_t>(after / 60),
                       static_cast<std::int16_t>(after % 60)};
    return true;
  }
  const std::int64_t back = FloorDiv60(d);
  *label = UtcSecond{lock.zeroMinute + static_cast<std::int32_t>(back),
                     static_cast<std::int16_t>(d - back * 60)};
  return true;
}

bool IsPulseSecond(const TimeLock &lock, const UtcSecond &s) {
  if (s.second < 59) {
    return true;
  }
  // Second 59 of a minute that ends with a leap second, or of a month-end
  // minute whose leap second is announced (its pulse is looked for).
  return s.second == 59 && lock.locked &&
         ((s.minute == lock.zeroMinute && lock.zeroLength == 61) || s.minute == lock.longMinute ||
          (IsMonthEndMinute(s.minute) && LeapAt(lock.leap, s.minute) == LeapVerdict::Insert));
}

std::int16_t LeapFlagOf(const TimeLock &lock, const UtcSecond &s) {
  const std::int32_t monthEnd = NextMonthEnd(s.minute);
  return InsertionAnnounced(lock.leap, monthEnd) ? 1 : 0;
}

LockEvent NoteSecond(TimeLock &lock, const SecondHistory &h, const MinutePosition &position,
                     LevelModel &model, std::int64_t index) {
  const SecondRecord record = RecordAt(h, index);
  if (record.present) {
    lock.lastPresent = index;
  }
  if (!lock.locked) {
    if (!position.decided) {
      return LockEvent::None;
    }
    const std::int64_t zero = (position.position + 1) % 60;
    const int second = static_cast<int>(((index - zero) % 60 + 60) % 60);
    // Under heavy noise the margin grows over many minutes: once a minute
    // is enough until it is half way there. With clean bits, at the end of
    // every field, and once half way there, at every bit from the zone's on.
    const bool strong = BitStrength(model) >= kTimeMargin / 4;
    bool due = second == kLastField;
    for (const int end : kFieldEnds) {
      due = due || (second == end && (strong || lock.last.margin >= kTimeMargin / 2));
    }
    due = due || (strong && second >= 16 && lock.last.margin >= kTimeMargin / 2);
    return due ? JudgeUnlocked(lock, h, position, model, index, second == kLastField)
               : LockEvent::None;
  }
  if (index - lock.lastPresent > kLockLifeSeconds) {
    DropLock(lock, index + 1);
    return LockEvent::Lost;
  }
  LockEvent event = LockEvent::None;
  UtcSecond s;
  LabelOf(lock, index, &s);
  // A month-end minute's second 59: its length, or a hold until counted.
  if (s.second == 59 && s.minute == lock.zeroMinute && IsMonthEndMinute(s.minute)) {
    const LeapVerdict verdict = LeapAt(lock.leap, s.minute);
    const bool pulse = record.present && NoMarkLlr(model, record.stats) <= -kClearPulse;
    if (verdict == LeapVerdict::Insert && pulse) {
      lock.zeroLength = 61;
      lock.longMinute = s.minute;
      // The search reads only minutes counted alike.
      lock.historyFrom = lock.zeroIndex + 61;
    } else {
      lock.zeroLength = verdict == LeapVerdict::Insert ? 61 : 60;
      lock.hold = true;
      lock.holdFrom = index;
      lock.holdMinute = s.minute;
      lock.holdGuess = lock.zeroLength;
      lock.countEvidence = 0;
      lock.countedTo = index - 1;
    }
  }
  if (lock.hold) {
    event = Count(lock, h, model, index);
  }
  if (s.second == kLastField && s.minute == lock.zeroMinute) {
    // The telegram sent in this minute: its bit 19 for the leap second.
    if (s.minute > lock.leapNoted) {
      lock.leapNoted = s.minute;
      NoteBit19(lock.leap, s.minute, LlrOf(h, model, index - kLastField + 19));
    }
    const LockEvent judged = JudgeLocked(lock, h, model, index);
    if (judged != LockEvent::None) {
      event = judged;
    }
  }
  if (lock.locked && index == lock.zeroIndex + lock.zeroLength - 1) {
    lock.zeroIndex += lock.zeroLength;
    ++lock.zeroMinute;
    lock.zeroLength = 60;
  }
  return event;
}

void DropLock(TimeLock &lock, std::int64_t historyFrom) {
  const std::int64_t work = lock.work;
  const std::int64_t lastPresent = lock.lastPresent;
  lock = TimeLock{};
  lock.historyFrom = historyFrom;
  lock.work = work;
  lock.lastPresent = lastPresent;
}

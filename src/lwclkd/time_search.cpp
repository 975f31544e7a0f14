#include "lwclkd/time_search.h"

#include <cmath>

#include "platform/civil_calendar.h"

namespace {

// Bits of the fields, by second.
constexpr int kA1 = 16, kZ1 = 17, kZ2 = 18;
constexpr int kMinute = 21, kMinuteParity = 28;
constexpr int kHour = 29, kHourParity = 35;
constexpr int kDay = 36, kWeekday = 42, kMonth = 45, kYear = 50, kDateParity = 58;

// The soft bits of one minute, as the value of each field's every value
// would score them.
struct Tables {
  float minute[60];
  float hour[24];
  float day[32];
  float weekday[8];
  float month[13];
  float year[100];
  float zone[2];
  float a1;
  float dateParity;
};

float Bits(const float *llr, int first, int bits, int value) {
  float s = 0;
  for (int b = 0; b < bits; ++b) {
    if ((value >> b) & 1) {
      s += llr[first + b];
    }
  }
  return s;
}

// A BCD field of `units` unit bits and `tens` tens bits at `first`.
float Field(const float *llr, int first, int tens, int value) {
  return Bits(llr, first, 4, value % 10) + Bits(llr, first + 4, tens, value / 10);
}

void Build(const SearchMinute &m, Tables &t) {
  const float *l = m.llr;
  for (int v = 0; v < 60; ++v) {
    t.minute[v] = Field(l, kMinute, 3, v) +
                  (ParityOf(Bcd(static_cast<std::int16_t>(v))) != 0 ? l[kMinuteParity] : 0.0f);
  }
  for (int v = 0; v < 24; ++v) {
    t.hour[v] = Field(l, kHour, 2, v) +
                (ParityOf(Bcd(static_cast<std::int16_t>(v))) != 0 ? l[kHourParity] : 0.0f);
  }
  t.day[0] = 0;
  for (int v = 1; v < 32; ++v) {
    t.day[v] = Field(l, kDay, 2, v);
  }
  t.weekday[0] = 0;
  for (int v = 1; v < 8; ++v) {
    t.weekday[v] = Bits(l, kWeekday, 3, v);
  }
  t.month[0] = 0;
  for (int v = 1; v < 13; ++v) {
    t.month[v] = Field(l, kMonth, 1, v);
  }
  for (int v = 0; v < 100; ++v) {
    t.year[v] = Field(l, kYear, 4, v);
  }
  // CET: Z1 0, Z2 1; CEST: Z1 1, Z2 0.
  t.zone[0] = l[kZ2];
  t.zone[1] = l[kZ1];
  t.a1 = l[kA1];
  t.dateParity = l[kDateParity];
}

// The date fields' tables summed over some minutes.
struct DateSums {
  double day[32];
  double weekday[8];
  double month[13];
  double year[100];
  double parity;
};

void Clear(DateSums &d) {
  d = DateSums{};
}

void Add(DateSums &d, const Tables &t) {
  for (int v = 0; v < 32; ++v) {
    d.day[v] += t.day[v];
  }
  for (int v = 0; v < 8; ++v) {
    d.weekday[v] += t.weekday[v];
  }
  for (int v = 0; v < 13; ++v) {
    d.month[v] += t.month[v];
  }
  for (int v = 0; v < 100; ++v) {
    d.year[v] += t.year[v];
  }
  d.parity += t.dateParity;
}

// A day of the century with its fields.
struct Day {
  std::int32_t days = 0; // since 1970-01-01
  std::int16_t day = 1, weekday = 1, month = 1, year = 0, fullYear = kFirstYear;
  std::int16_t parity = 0;
  bool summer = false; // the rule's zone all day long
  bool change = false; // a day the zone changes
};

struct DayWalk {
  Day d;
  std::int32_t springDay = 0, autumnDay = 0;
};

// The parity of the BCD bits of 0 to 99, looked up: every date's parity
// is taken once a search for each day of the century.
struct BcdParities {
  std::int16_t of[100];
  constexpr BcdParities() : of() {
    for (int v = 0; v < 100; ++v) {
      int bits = (v / 10) * 16 + v % 10;
      int p = 0;
      while (bits != 0) {
        p ^= bits & 1;
        bits >>= 1;
      }
      of[v] = static_cast<std::int16_t>(p);
    }
  }
};
constexpr BcdParities kBcdParity;

std::int16_t DateParity(const Day &d) {
  // The weekday is 1 to 7, its own BCD.
  return static_cast<std::int16_t>(kBcdParity.of[d.day] ^ kBcdParity.of[d.weekday] ^
                                   kBcdParity.of[d.month] ^ kBcdParity.of[d.year]);
}

void YearRule(DayWalk &w) {
  w.springDay = ZoneChangeAt(w.d.fullYear, ZoneStep::ToSummer) / 1440;
  w.autumnDay = ZoneChangeAt(w.d.fullYear, ZoneStep::ToWinter) / 1440;
}

void Finish(DayWalk &w) {
  w.d.parity = DateParity(w.d);
  w.d.change = w.d.days == w.springDay || w.d.days == w.autumnDay;
  w.d.summer = w.d.days > w.springDay && w.d.days < w.autumnDay;
}

void StartWalk(DayWalk &w) {
  w.d = Day{};
  w.d.days = DaysFromCivil(kFirstYear, 1, 1);
  w.d.fullYear = kFirstYear;
  w.d.year = kFirstYear % 100;
  w.d.weekday = static_cast<std::int16_t>(WeekdayOfDays(w.d.days));
  YearRule(w);
  Finish(w);
}

bool NextDay(DayWalk &w) {
  Day &d = w.d;
  ++d.days;
  d.weekday = static_cast<std::int16_t>(d.weekday % 7 + 1);
  if (++d.day > DaysInMonth(d.fullYear, d.month)) {
    d.day = 1;
    if (++d.month > 12) {
      d.month = 1;
      ++d.fullYear;
      d.year = static_cast<std::int16_t>(d.fullYear % 100);
      if (d.fullYear > kLastYear) {
        return false;
      }
      YearRule(w);
    }
  }
  Finish(w);
  return true;
}

Day DayOf(std::int32_t days) {
  const CivilTime c = CivilFromDays(days);
  Day d;
  d.days = days;
  d.day = static_cast<std::int16_t>(c.day);
  d.month = static_cast<std::int16_t>(c.month);
  d.fullYear = static_cast<std::int16_t>(c.year);
  d.year = static_cast<std::int16_t>(c.year % 100);
  d.weekday = static_cast<std::int16_t>(WeekdayOfDays(days));
  d.parity = DateParity(d);
  return d;
}

double DateScore(const DateSums &s, const Day &d) {
  return s.day[d.day] + s.weekday[d.weekday] + s.month[d.month] + s.year[d.year] +
         (d.parity != 0 ? s.parity : 0.0);
}

// Of the minutes before a split (older, on the day before) when `newer`
// holds the newest ones and `total` all of them.
double OlderScore(const DateSums &total, const DateSums &newer, const Day &d) {
  return total.day[d.day] - newer.day[d.day] + total.weekday[d.weekday] - newer.weekday[d.weekday] +
         total.month[d.month] - newer.month[d.month] + total.year[d.year] - newer.year[d.year] +
         (d.parity != 0 ? total.parity - newer.parity : 0.0);
}

template <int N> double Max(const double (&a)[N], int from = 0) {
  double m = a[from];
  for (int i = from + 1; i < N; ++i) {
    m = a[i] > m ? a[i] : m;
  }
  return m;
}

// The best a date could score on the sums: each field at its best value.
double DateBound(const DateSums &s) {
  return Max(s.day, 1) + Max(s.weekday, 1) + Max(s.month, 1) + Max(s.year) +
         (s.parity > 0 ? s.parity : 0.0);
}

double OlderBound(const DateSums &total, const DateSums &newer) {
  DateSums older;
  for (int v = 0; v < 32; ++v) {
    older.day[v] = total.day[v] - newer.day[v];
  }
  for (int v = 0; v < 8; ++v) {
    older.weekday[v] = total.weekday[v] - newer.weekday[v];
  }
  for (int v = 0; v < 13; ++v) {
    older.month[v] = total.month[v] - newer.month[v];
  }
  for (int v = 0; v < 100; ++v) {
    older.year[v] = total.year[v] - newer.year[v];
  }
  older.parity = total.parity - newer.parity;
  return DateBound(older);
}

// The kNearest best hypotheses that name different UTC minutes, best first.
struct BestK {
  int n = 0;
  Hypothesis h[kNearest];
  void Offer(double score, std::int32_t utc, const ZoneCourse &course) {
    if (n == kNearest && score <= h[n - 1].score) {
      return;
    }
    int at = 0;
    while (at < n && h[at].utc != utc) {
      ++at;
    }
    if (at < n) {
      if (score <= h[at].score) {
        return;
      }
      // Better for the same minute: move it up.
      while (at > 0 && h[at - 1].score < score) {
        h[at] = h[at - 1];
        --at;
      }
      h[at] = Hypothesis{utc, course, score};
      return;
    }
    at = n < kNearest ? n : kNearest - 1;
    while (at > 0 && h[at - 1].score < score) {
      h[at] = h[at - 1];
      --at;
    }
    h[at] = Hypothesis{utc, course, score};
    if (n < kNearest) {
      ++n;
    }
  }
  // Below this nothing can change the list.
  double Floor() const { return n == kNearest ? h[n - 1].score : -1e300; }
};

// The best entries of a list, by value.
struct TopN {
  int n = 0;
  double score[kNearest] = {};
  std::int32_t key[kNearest] = {};
  void Offer(double s, std::int32_t k) {
    if (n == kNearest && s <= score[n - 1]) {
      return;
    }
    int at = n < kNearest ? n : kNearest - 1;
    while (at > 0 && score[at - 1] < s) {
      score[at] = score[at - 1];
      key[at] = key[at - 1];
      --at;
    }
    score[at] = s;
    key[at] = k;
    if (n < kNearest) {
      ++n;
    }
  }
};

// The local times of day of the zone change, in minutes: where the old
// zone's clock stands at the change, and where the new one's does.
int OldTodAt(ZoneStep kind) {
  return kind == ZoneStep::ToSummer ? 120 : 180;
}
int NewTodAt(ZoneStep kind) {
  return kind == ZoneStep::ToSummer ? 180 : 120;
}
std::int16_t NewZone(ZoneStep kind) {
  return kind == ZoneStep::ToSummer ? 1 : 0;
}

// The first pass of both searches over the minutes (the newest last):
// every time of day, each minute at its distance from the newest; every
// course through a zone change, at the newest minute's offset e = -59 ..
// count - 1 from it; either zone throughout; the date fields' tables.
struct FieldSums {
  double tod[1440];
  double change[2][kMostMinutes + 60];
  double zone[2];
  DateSums total;
};

void SumFields(const SearchMinute *minutes, int count, FieldSums &f) {
  const int j1 = count - 1;
  f.zone[0] = f.zone[1] = 0;
  Clear(f.total);
  for (double &v : f.tod) {
    v = 0;
  }
  for (auto &row : f.change) {
    for (int e = 0; e < count + 59; ++e) {
      row[e] = 0;
    }
  }
  Tables t;
  static thread_local float ofDay[1440];
  for (int j = 0; j < count; ++j) {
    Build(minutes[j], t);
    const int k = j1 - j; // minutes before the newest
    for (int s = 0; s < 1440; ++s) {
      ofDay[s] = t.minute[s % 60] + t.hour[s / 60];
    }
    for (int s = 0; s < 1440; ++s) {
      int from = s - k % 1440;
      from += from < 0 ? 1440 : 0;
      f.tod[s] += ofDay[from];
    }
    f.zone[0] += t.zone[0];
    f.zone[1] += t.zone[1];
    Add(f.total, t);
    for (int kind = 0; kind < 2; ++kind) {
      const ZoneStep which = static_cast<ZoneStep>(kind);
      for (int e = -59; e < count; ++e) {
        const int after = e - k; // the minute's name less the change's
        double v = 0;
        if (after >= 0) {
          v = ofDay[NewTodAt(which) + after] + t.zone[NewZone(which)];
        } else {
          int s = OldTodAt(which) + after;
          s += s < 0 ? 1440 : 0;
          v = ofDay[s] + t.zone[1 - NewZone(which)];
        }
        if (after >= -59 && after <= 0) {
          v += t.a1;
        }
        f.change[kind][e + 59] += v;
      }
    }
  }
}

} // namespace

SearchResult SearchTime(const SearchMinute *minutes, int count, double offRulePenalty) {
  SearchResult result;
  if (count <= 0) {
    return result;
  }
  if (count > kMostMinutes) {
    minutes += count - kMostMinutes;
    count = kMostMinutes;
  }
  const int j1 = count - 1;
  // Pass 1: every time of day; every course through a zone change; the
  // date fields over all minutes.
  static thread_local FieldSums sums;
  SumFields(minutes, count, sums);
  const double *tod = sums.tod;
  const auto &change = sums.change;
  const double *zoneSum = sums.zone;
  const DateSums &total = sums.total;
  const int changes = count + 59;
  Tables t;
  result.work += static_cast<std::int64_t>(count) * (1440 * 2 + 2 * changes);

  BestK best;
  // Histories within one local day: the best times of day, the best dates
  // for each zone.
  TopN times;
  for (int s = j1; s < 1440; ++s) {
    times.Offer(tod[s], s);
  }
  TopN dates[2];
  DayWalk walk;
  StartWalk(walk);
  do {
    const Day &d = walk.d;
    const double score = DateScore(total, d);
    for (int z = 0; z < 2; ++z) {
      const bool offRule = !d.change && (z == 1) != d.summer;
      dates[z].Offer(score - (offRule ? offRulePenalty : 0.0), d.days);
    }
  } while (NextDay(walk));
  result.work += 36525;
  for (int z = 0; z < 2; ++z) {
    for (int a = 0; a < times.n; ++a) {
      for (int b = 0; b < dates[z].n; ++b) {
        const std::int32_t local = dates[z].key[b] * 1440 + times.key[a];
        best.Offer(times.score[a] + dates[z].score[b] + zoneSum[z], local - 60 * (1 + z),
                   ZoneCourse{static_cast<std::int16_t>(z), false, 0});
      }
    }
  }

  // Pass 2, newest minute first: the histories across midnight (the
  // newest k + 1 minutes on the date, the rest on the day before), and
  // the courses through a zone change on the change's own date.
  static thread_local Day changeDay[2][kLastYear - kFirstYear + 1];
  static thread_local Day changeEve[2][kLastYear - kFirstYear + 1];
  static thread_local std::int32_t changeAt[2][kLastYear - kFirstYear + 1];
  for (int kind = 0; kind < 2; ++kind) {
    for (std::int32_t year = kFirstYear; year <= kLastYear; ++year) {
      const int y = year - kFirstYear;
      changeAt[kind][y] = ZoneChangeAt(year, static_cast<ZoneStep>(kind));
      changeDay[kind][y] = DayOf(changeAt[kind][y] / 1440);
      changeEve[kind][y] = DayOf(changeAt[kind][y] / 1440 - 1);
    }
  }
  DateSums newer;
  Clear(newer);
  // Courses through a change at offset e (the newest minute's name less
  // the change's), with `newer` holding the minutes on the change's date.
  auto offerChanges = [&](int kind, int e, bool allOnDay) {
    const ZoneStep which = static_cast<ZoneStep>(kind);
    for (int y = 0; y <= kLastYear - kFirstYear; ++y) {
      double score = change[kind][e + 59] + DateScore(newer, changeDay[kind][y]);
      if (!allOnDay) {
        score += OlderScore(total, newer, changeEve[kind][y]);
      }
      if (score > best.Floor()) {
        best.Offer(score, changeAt[kind][y] + e,
                   ZoneCourse{NewZone(which), true, changeAt[kind][y]});
      }
    }
    result.work += 100 * 10;
  };
  for (int k = 0; k < count; ++k) {
    Build(minutes[j1 - k], t);
    Add(newer, t);
    for (int kind = 0; kind < 2; ++kind) {
      const int old = OldTodAt(static_cast<ZoneStep>(kind));
      if (k < j1) {
        const int e = k - old; // its k + 1 newest minutes on the change's date
        if (e >= -59 && e < count) {
          offerChanges(kind, e, false);
        }
      } else {
        for (int e = (j1 - old > -59 ? j1 - old : -59); e < count; ++e) {
          offerChanges(kind, e, true);
        }
      }
    }
    if (k == j1) {
      break;
    }
    // A history across midnight with the newest k + 1 minutes on the date:
    // the newest minute's time of day is k.
    const double bound = DateBound(newer) + OlderBound(total, newer);
    for (int z = 0; z < 2; ++z) {
      if (tod[k] + zoneSum[z] + bound <= best.Floor()) {
        continue;
      }
      DayWalk w;
      StartWalk(w);
      Day before = w.d;
      while (NextDay(w)) {
        const Day &d = w.d;
        const bool offRule = !d.change && (z == 1) != d.summer;
        const double score = tod[k] + zoneSum[z] + DateScore(newer, d) +
                             OlderScore(total, newer, before) - (offRule ? offRulePenalty : 0.0);
        if (score > best.Floor()) {
          best.Offer(score, d.days * 1440 + k - 60 * (1 + z),
                     ZoneCourse{static_cast<std::int16_t>(z), false, 0});
        }
        before = d;
      }
      result.work += 36525 * 2;
    }
  }
  result.any = best.n > 0;
  result.nearest = best.n;
  for (int i = 0; i < best.n; ++i) {
    result.near[i] = best.h[i];
  }
  if (best.n > 0) {
    result.best = best.h[0];
  }
  if (best.n > 1) {
    result.second = best.h[1];
  }
  result.margin = best.n > 1 ? best.h[0].score - best.h[1].score : 1e300;
  return result;
}

namespace {

// ln(e^a + e^b), -inf for none.
struct LogSum {
  double value = -1e300;
  void Add(double x) {
    if (x <= -1e299) {
      return;
    }
    if (value <= -1e299) {
      value = x;
      return;
    }
    const double top = value > x ? value : x;
    value = top + std::log1p(std::exp(-(value > x ? value - x : x - value)));
  }
};

} // namespace

double LogSumOverHypotheses(const SearchMinute *minutes, int count) {
  if (count <= 0) {
    return -1e300;
  }
  if (count > kMostMinutes) {
    minutes += count - kMostMinutes;
    count = kMostMinutes;
  }
  const int j1 = count - 1;
  static thread_local FieldSums sums;
  SumFields(minutes, count, sums);
  const double *tod = sums.tod;
  const auto &change = sums.change;
  const double *zoneSum = sums.zone;
  const DateSums &total = sums.total;
  Tables t;
  LogSum all;
  LogSum zones;
  zones.Add(zoneSum[0]);
  zones.Add(zoneSum[1]);
  // Within one local day: the times of day and the dates apart.
  LogSum times;
  for (int s = j1; s < 1440; ++s) {
    times.Add(tod[s]);
  }
  LogSum dates;
  DayWalk walk;
  StartWalk(walk);
  do {
    dates.Add(DateScore(total, walk.d));
  } while (NextDay(walk));
  all.Add(times.value + dates.value + zones.value);
  // Across midnight and through the zone changes.
  DateSums newer;
  Clear(newer);
  for (int k = 0; k < count; ++k) {
    Build(minutes[j1 - k], t);
    Add(newer, t);
    for (int kind = 0; kind < 2; ++kind) {
      const ZoneStep which = static_cast<ZoneStep>(kind);
      const int old = OldTodAt(which);
      auto add = [&](int e, bool allOnDay) {
        for (std::int32_t year = kFirstYear; year <= kLastYear; ++year) {
          const std::int32_t at = ZoneChangeAt(year, which);
          double v = change[kind][e + 59] + DateScore(newer, DayOf(at / 1440));
          if (!allOnDay) {
            v += OlderScore(total, newer, DayOf(at / 1440 - 1));
          }
          all.Add(v);
        }
      };
      if (k < j1) {
        const int e = k - old;
        if (e >= -59 && e < count) {
          add(e, false);
        }
      } else {
        for (int e = (j1 - old > -59 ? j1 - old : -59); e < count; ++e) {
          add(e, true);
        }
      }
    }
    if (k == j1) {
      break;
    }
    // A time of day whose every date together could add no more than
    // e^-30 of the sum so far is not walked: its bound stands in for it
    // (each of the days at the best any date could score), so the sum
    // only grows.
    const double bound =
        tod[k] + zones.value + DateBound(newer) + OlderBound(total, newer) + std::log(36525.0);
    if (bound < all.value - 30) {
      all.Add(bound);
      continue;
    }
    LogSum across;
    DayWalk w;
    StartWalk(w);
    Day before = w.d;
    while (NextDay(w)) {
      across.Add(DateScore(newer, w.d) + OlderScore(total, newer, before));
      before = w.d;
    }
    all.Add(tod[k] + zones.value + across.value);
  }
  return all.value;
}

TelegramFields PredictedFields(const Hypothesis &h, int back) {
  return FieldsOf(h.utc - back, h.course);
}

double MinuteScoreOf(const Hypothesis &h, const SearchMinute &m, int back) {
  const TelegramFields f = PredictedFields(h, back);
  const float *l = m.llr;
  double s = 0;
  s += Field(l, kMinute, 3, f.minute) + (ParityOf(Bcd(f.minute)) != 0 ? l[kMinuteParity] : 0.0f);
  s += Field(l, kHour, 2, f.hour) + (ParityOf(Bcd(f.hour)) != 0 ? l[kHourParity] : 0.0f);
  s += Field(l, kDay, 2, f.day) + Bits(l, kWeekday, 3, f.weekday) + Field(l, kMonth, 1, f.month) +
       Field(l, kYear, 4, f.year);
  const int parity =
      ParityOf(Bcd(f.day)) ^ ParityOf(f.weekday) ^ ParityOf(Bcd(f.month)) ^ ParityOf(Bcd(f.year));
  s += parity != 0 ? l[kDateParity] : 0.0f;
  s += f.zone != 0 ? l[kZ1] : l[kZ2];
  s += f.announce != 0 ? l[kA1] : 0.0f;
  return s;
}

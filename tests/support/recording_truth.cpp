#include "recording_truth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dcf77_signal.h"
#include "platform/line_tokens.h"

namespace {

// The receiver's output has spikes and drop-outs: an active run shorter
// than kSpikeUs is dropped, a drop-out shorter than kDropOutUs inside a
// pulse bridged, and what is then shorter than kShortestUs is no pulse.
constexpr std::int64_t kSpikeUs = 30'000;
constexpr std::int64_t kDropOutUs = 40'000;
constexpr std::int64_t kShortestUs = 60'000;

struct Pulse {
  std::int64_t startUs = 0;
  std::int64_t lengthUs = 0;
};

// One clean minute: the start of its pulse 0 and the UTC minute in which
// its telegram was sent (the one before the minute it names).
struct CleanMinute {
  std::int64_t startUs = 0;
  std::int32_t sentInUtc = 0;
};

bool ReadPulses(const std::string &path, std::vector<Pulse> *pulses, std::string *why) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *why = "cannot read " + path;
    return false;
  }
  LineTokenReader reader;
  StartLineTokens(reader, path);
  std::vector<Pulse> runs; // the active runs as read
  std::int64_t at = 0;
  bool active = false;
  bool startedActive = false;
  const auto take = [&](const LineToken &t) {
    const bool now = (t.byte & 0x20) == 0;
    if (t.micros == 0) {
      return;
    }
    startedActive = startedActive || (now && at == 0);
    if (now && !active) {
      runs.push_back({at, 0});
    } else if (!now && active) {
      runs.back().lengthUs = at - runs.back().startUs;
    }
    active = now;
    at += t.micros;
  };
  char piece[1 << 16];
  bool ok = true;
  for (std::size_t n; ok && (n = std::fread(piece, 1, sizeof piece, file)) > 0;) {
    ok = ReadLineTokens(reader, std::string_view(piece, n), take);
  }
  std::fclose(file);
  if (!ok || !EndLineTokens(reader, take)) {
    *why = reader.fault;
    return false;
  }
  // Pulses cut by the file's start or end are not whole.
  if (active) {
    runs.pop_back();
  }
  if (startedActive && !runs.empty()) {
    runs.erase(runs.begin());
  }
  for (const Pulse &r : runs) {
    if (r.lengthUs < kSpikeUs) {
      continue;
    }
    if (!pulses->empty() &&
        r.startUs - (pulses->back().startUs + pulses->back().lengthUs) < kDropOutUs) {
      pulses->back().lengthUs = r.startUs + r.lengthUs - pulses->back().startUs;
    } else {
      pulses->push_back(r);
    }
  }
  std::vector<Pulse> kept;
  for (const Pulse &p : *pulses) {
    if (p.lengthUs >= kShortestUs) {
      kept.push_back(p);
    }
  }
  *pulses = kept;
  return true;
}

int Bcd(const int bits[60], int first, int width, bool *ok) {
  int units = 0, tens = 0;
  for (int i = 0; i < width; ++i) {
    (i < 4 ? units : tens) |= bits[first + i] << (i < 4 ? i : i - 4);
  }
  *ok = *ok && units <= 9;
  return tens * 10 + units;
}

bool EvenParity(const int bits[60], int first, int last) {
  int p = 0;
  for (int i = first; i <= last; ++i) {
    p ^= bits[i];
  }
  return p == 0;
}

// The 59 pulses of one minute from pulse 0 on; false unless clean.
bool DecodeMinute(const std::vector<Pulse> &pulses, std::size_t zero, CleanMinute *m) {
  int bits[60] = {};
  for (int s = 0; s < 59; ++s) {
    const Pulse &p = pulses[zero + static_cast<std::size_t>(s)];
    if (s > 0) {
      const std::int64_t apart = p.startUs - pulses[zero + static_cast<std::size_t>(s) - 1].startUs;
      if (apart < 850'000 || apart > 1'150'000) {
        return false;
      }
    }
    if (p.lengthUs > 290'000) {
      return false;
    }
    bits[s] = p.lengthUs >= 150'000 ? 1 : 0;
  }
  bool ok = bits[0] == 0 && bits[20] == 1 && bits[19] == 0 && (bits[17] ^ bits[18]) == 1 &&
            EvenParity(bits, 21, 28) && EvenParity(bits, 29, 35) && EvenParity(bits, 36, 58);
  const int minute = Bcd(bits, 21, 7, &ok);
  const int hour = Bcd(bits, 29, 6, &ok);
  const int day = Bcd(bits, 36, 6, &ok);
  const int month = Bcd(bits, 45, 5, &ok);
  const int year = 2000 + Bcd(bits, 50, 8, &ok);
  int weekday = 0;
  for (int i = 0; i < 3; ++i) {
    weekday |= bits[42 + i] << i;
  }
  ok = ok && minute <= 59 && hour <= 23 && day >= 1 && day <= 31 && month >= 1 && month <= 12 &&
       weekday >= 1 && weekday <= 7 && weekday == WeekdayOf(year, month, day);
  if (!ok) {
    return false;
  }
  const bool summer = bits[17] == 1;
  m->startUs = pulses[zero].startUs;
  m->sentInUtc = UtcMinute(year, month, day, hour, minute) - (summer ? 120 : 60) - 1;
  return true;
}

} // namespace

RecordingTruth ReadRecordingTruth(const std::string &path) {
  RecordingTruth t;
  std::vector<Pulse> pulses;
  if (!ReadPulses(path, &pulses, &t.why)) {
    return t;
  }
  // Pulse 0 of a minute follows the gap of second 59 (about 2 s); the
  // minute is whole when the next mark follows its 59th pulse.
  std::vector<CleanMinute> clean;
  for (std::size_t i = 1; i + 59 < pulses.size(); ++i) {
    const std::int64_t before = pulses[i].startUs - pulses[i - 1].startUs;
    const std::int64_t after = pulses[i + 59].startUs - pulses[i + 58].startUs;
    if (before < 1'800'000 || before > 2'200'000 || after < 1'800'000 || after > 2'200'000) {
      continue;
    }
    CleanMinute m;
    if (DecodeMinute(pulses, i, &m)) {
      clean.push_back(m);
    }
  }
  t.cleanMinutes = static_cast<int>(clean.size());
  // Each pair of consecutive clean minutes that agree is a candidate
  // anchor; the one with which most clean minutes agree is taken.
  std::vector<std::size_t> best;
  for (std::size_t a = 0; a + 1 < clean.size(); ++a) {
    const std::int64_t apart = clean[a + 1].startUs - clean[a].startUs;
    if (clean[a + 1].sentInUtc != clean[a].sentInUtc + 1 || apart < 59'500'000 ||
        apart > 60'500'000) {
      continue;
    }
    // Nearest the anchor first, each clean minute that falls on the count
    // refines the capture's clock rate.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < clean.size(); ++i) {
      order.push_back(i);
    }
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
      return std::llabs(clean[x].startUs - clean[a].startUs) <
             std::llabs(clean[y].startUs - clean[a].startUs);
    });
    double period = static_cast<double>(apart) / 60;
    std::vector<std::size_t> agreeing;
    for (const std::size_t i : order) {
      const double seconds = 60.0 * (clean[i].sentInUtc - clean[a].sentInUtc);
      const double counted = static_cast<double>(clean[i].startUs - clean[a].startUs) / period;
      if (std::fabs(counted - seconds) > 0.1) {
        continue;
      }
      if (seconds != 0) {
        period = static_cast<double>(clean[i].startUs - clean[a].startUs) / seconds;
      }
      agreeing.push_back(i);
    }
    if (agreeing.size() > best.size()) {
      best = agreeing;
      t.anchorUs = clean[a].startUs;
      t.anchorPosix = std::int64_t{clean[a].sentInUtc} * 60;
      t.periodUs = period;
    }
  }
  if (best.empty()) {
    t.why = "no two consecutive clean minutes agree (" + std::to_string(clean.size()) +
            " clean minutes)";
    return t;
  }
  t.agreeingMinutes = static_cast<int>(best.size());
  std::int64_t from = t.anchorUs, to = t.anchorUs;
  for (const std::size_t i : best) {
    from = std::min(from, clean[i].startUs);
    to = std::max(to, clean[i].startUs + 60'000'000);
  }
  // Beyond the agreeing minutes the count runs on the rate they measured:
  // judged as far as the rate's error (their edges' scatter of some 40 ms
  // over their span) stays below 0.2 s, at most 30 min.
  const std::int64_t margin = std::min<std::int64_t>(5 * (to - from), 1'800'000'000);
  t.fromUs = from - margin;
  t.toUs = to + margin;
  t.known = true;
  return t;
}

Verdict JudgeRecordedSample(const RecordingTruth &truth, std::int64_t us, std::int64_t posix) {
  if (!truth.known || us < truth.fromUs || us > truth.toUs) {
    return Verdict::NotJudged;
  }
  const double count = static_cast<double>(us - truth.anchorUs) / truth.periodUs;
  return truth.anchorPosix + std::llround(count) == posix ? Verdict::Right : Verdict::Wrong;
}

// lwclkd under noise, through `lwclkd --replay -`, so that the whole daemon
// is measured, side by side with the chain it had before its decoder was
// made noise-tolerant (lwclkd_legacy_replay) in the same run. Each run's
// line is made as it is read (noise_line: the tests' DCF77 encoder, read
// through a noise model) and fed to both at once; their samples are held up
// against the truth the line was made from (sample_score).
//
//   lwclkd_noise [--quick] [--cells NAME,...] [--seeds N] [--jobs N] [--scale X]
//                [--seed S] [--out DIR] [--new PATH] [--legacy PATH]
//                [--recordings DIR]
//
//   --quick      a subset: clean, R = 800 and 975, outages of 1 to 10 min,
//                pure noise and flat lines, 3 seeds, runs a quarter as long
//   --cells      only these cells (see --list)
//   --seeds N    seeds per level (30; cells of one deterministic line have 1)
//   --jobs N     runs at once, each two decoders and a generator (cores / 2)
//   --scale X    every run X times as long
//   --out DIR    where table.md and cells.txt go (lwclkd_noise-results)
//   --list       the cells and their levels
//
// Figures per cell, level and decoder: the time to the first rightly
// labelled sample (median and 90th percentile over the seeds, "never" for a
// seed without one), the share of the transmitted pulse seconds outside
// outages that gave a rightly labelled sample, the wrongly labelled samples
// with the 95 % upper bound per 10^6 samples that their count allows, the
// false locks (a false lock: a run of wrongly labelled samples with no
// rightly labelled one between; in a line without a signal every sample is
// wrong), the time from an outage's end to the next right sample, the right
// samples' distance from the true second, and each decoder's CPU time (its
// rusage, per 24 h of input) and peak private memory (smaps_rollup's
// Anonymous: the pages it wrote itself).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_replays.h"
#include "conditions.h"
#include "noise_line.h"
#include "noise_signal.h"
#include "recordings.h"
#include "replay_child.h"
#include "sample_score.h"

namespace {

// An infinite time sorts after every finite one, so a seed without a right sample stays in the
// list that the median and the 90th percentile are taken from, instead of dropping out and
// flattering them. Duration prints it as "never".
constexpr double kNever = std::numeric_limits<double>::infinity();
constexpr int kDecoders = 2;
// The index is shared by Options::decoders, JobResult and the summaries: 0 is the new decoder, 1
// today's. GoalsTable passes these two numbers literally, so a change of order has to be made in
// all of them together.
const char *const kDecoderNames[kDecoders] = {"new", "today"};

// One setting of a cell's noise. The name is more than a label: InQuickSubset, GoalsTable and the
// speed lookup in main find levels by its exact text, and a renamed level simply shows up there as
// "not run" or is left out of the quick subset.
struct Level {
  std::string name;
  NoiseModel model;
  // Compared with 1 and nothing else: any other value gives way to the --seeds count, so writing
  // 10 here would not give 10 runs.
  int seeds = 30; // 1 for a line that every seed would make the same
};

// A group of levels that --cells picks by name. The names "outages", "speed", "noise" and "flat"
// also steer code further down, so they are as fixed as the level names.
struct Cell {
  std::string name;
  std::string what;
  std::vector<Level> levels;
};

// The base for the levels with random readings. Random(975, 6) is named "R=975"; callers that vary
// something else replace or extend that name afterwards.
Level Random(int perMille, double hours) {
  Level l;
  l.name = "R=" + std::to_string(perMille);
  l.model.randomPerMille = perMille;
  l.model.hours = hours;
  return l;
}

// The order here matters: a cell's and a level's position go into the seed of its runs and key the
// summaries. A cell put in the middle changes the seeds of all the cells after it, so its figures
// can no longer be held up run by run against earlier ones; one added at the end leaves them
// alone.
std::vector<Cell> AllCells() {
  std::vector<Cell> cells;
  {
    Cell c{"random", "each 1 ms sample a random level with probability R/1000", {}};
    // The runs grow longer as R rises. At R = 975 the goal speaks of every seed within 6 h, which
    // a run shorter than 6 h could not show.
    const std::pair<int, double> levels[] = {{0, 0.5}, {200, 1}, {400, 1}, {600, 2},
                                             {800, 2}, {900, 3}, {950, 6}, {975, 6}};
    for (const auto &[r, hours] : levels) {
      c.levels.push_back(Random(r, hours));
    }
    cells.push_back(c);
  }
  {
    Cell c{"spikes", "mains-locked bursts inverting the line, BURST ms at RATE a second", {}};
    const std::pair<double, double> levels[] = {{1, 100}, {5, 50}, {10, 20}, {20, 10}};
    for (const auto &[ms, rate] : levels) {
      Level l;
      char name[48];
      // %g drops needless decimals, so the pair {1, 100} becomes "1 ms x 100/s".
      std::snprintf(name, sizeof name, "%g ms x %g/s", ms, rate);
      l.name = name;
      l.model.spikeMs = ms;
      l.model.spikesPerS = rate;
      l.model.hours = 2;
      c.levels.push_back(l);
    }
    cells.push_back(c);
  }
  {
    Cell c{"biased",
           "a 1 ms sample of idle read active with probability A, of a pulse idle with B",
           {}};
    const std::pair<double, double> levels[] = {{0.1, 0.02}, {0.2, 0.05}, {0.3, 0.1}, {0.4, 0.15}};
    for (const auto &[a, b] : levels) {
      Level l;
      char name[48];
      std::snprintf(name, sizeof name, "A=%g B=%g", a, b);
      l.name = name;
      l.model.idleReadActive = a;
      l.model.activeReadIdle = b;
      l.model.hours = 2;
      c.levels.push_back(l);
    }
    cells.push_back(c);
  }
  {
    Cell c{"outages",
           "outages (flat 0, flat 1 or random levels) alternating with 1-10 min of clean signal; "
           "every other seed starts inside one",
           {}};
    // In seconds, paired by position with the names below: {60, 600} is "1-10 min", the level that
    // the quick subset and the goals table ask for.
    const std::pair<double, double> levels[] = {{1, 30}, {60, 600}, {600, 1800}};
    const char *names[] = {"1-30 s", "1-10 min", "10-30 min"};
    for (int i = 0; i < 3; ++i) {
      Level l;
      l.name = names[i];
      l.model.outages = true;
      l.model.outageMinS = levels[i].first;
      l.model.outageMaxS = levels[i].second;
      l.model.clearMinS = 60;
      l.model.clearMaxS = 600;
      l.model.hours = 12;
      c.levels.push_back(l);
    }
    cells.push_back(c);
  }
  {
    Cell c{"fades", "R swinging from 0 to PEAK and back over PERIOD", {}};
    const std::pair<int, double> levels[] = {{900, 20}, {975, 30}, {1000, 60}};
    for (const auto &[peak, minutes] : levels) {
      Level l;
      l.name = "peak " + std::to_string(peak) + " / " + std::to_string(static_cast<int>(minutes)) +
               " min";
      l.model.fadePeakPerMille = peak;
      // Minutes in the table, seconds in the model: a period of 20 becomes 1200 s.
      l.model.fadePeriodS = minutes * 60;
      l.model.hours = 6;
      c.levels.push_back(l);
    }
    cells.push_back(c);
  }
  {
    Cell c{"clock", "the reader's clock off by PPM, R = 600", {}};
    for (const double ppm : {-100.0, -30.0, 30.0, 100.0}) {
      Level l = Random(600, 2);
      char name[32];
      // The plus flag writes the sign of a fast clock too, "+30 ppm" beside "-30 ppm", and the
      // text replaces the "R=600" that Random gave.
      std::snprintf(name, sizeof name, "%+g ppm", ppm);
      l.name = name;
      l.model.ppm = ppm;
      c.levels.push_back(l);
    }
    cells.push_back(c);
  }
  {
    Cell c{"jitter", "each edge moved by a normal jitter of sigma 5 ms", {}};
    for (const int r : {0, 400, 800}) {
      Level l = Random(r, 2);
      // Extends the name to "R=400, 5 ms", so R stays readable in the report.
      l.name += ", 5 ms";
      l.model.jitterMs = 5;
      c.levels.push_back(l);
    }
    cells.push_back(c);
  }
  {
    Cell c{"combined", "R = 800, the reader's clock 50 ppm off, edge jitter sigma 2 ms", {}};
    for (const double ppm : {-50.0, 50.0}) {
      Level l = Random(800, 2);
      char name[48];
      std::snprintf(name, sizeof name, "R=800 %+g ppm 2 ms", ppm);
      l.name = name;
      l.model.ppm = ppm;
      l.model.jitterMs = 2;
      c.levels.push_back(l);
    }
    cells.push_back(c);
  }
  {
    Cell c{"calendar", "a leap second, a change of summer time or the new year 45-75 min in", {}};
    const std::pair<LineEvent, const char *> events[] = {{LineEvent::LeapSecond, "leap second"},
                                                         {LineEvent::SummerStarts, "summer starts"},
                                                         {LineEvent::SummerEnds, "summer ends"},
                                                         {LineEvent::NewYear, "new year"}};
    // R = 10 is about the most today's decoder takes; R = 800 the new one's.
    for (const int r : {10, 800}) {
      for (const auto &[event, name] : events) {
        // 2.5 h leave at least 75 minutes after the event even when it comes 75 minutes in, which
        // shows whether a decoder keeps its labels right across it.
        Level l = Random(r, 2.5);
        l.name = std::string(name) + ", R=" + std::to_string(r);
        l.model.event = event;
        c.levels.push_back(l);
      }
    }
    cells.push_back(c);
  }
  {
    // 30 seeds of 5.6 h: 7 days of each.
    Cell c{"noise", "no signal at all: 7 days of each noise", {}};
    Level random;
    random.name = "random levels";
    random.model.randomPerMille = 1000;
    Level biased;
    biased.name = "idle read active 0.3";
    biased.model.idleReadActive = 0.3;
    Level spikes;
    spikes.name = "spikes 5 ms x 50/s";
    spikes.model.spikeMs = 5;
    spikes.model.spikesPerS = 50;
    Level telegraph;
    telegraph.name = "random telegraph 150 ms";
    telegraph.model.telegraphMs = 150;
    // Pointers, because each level is completed here before its copy goes into the cell.
    for (Level *l : {&random, &biased, &spikes, &telegraph}) {
      l->model.signal = false;
      // 168 h over 30 seeds is 5.6 h a run. The 30.0 keeps the division in floating point; whole
      // numbers would give 5 h. The total is 7 days only with the default seeds and scale: with
      // --seeds 3 it is 16.8 h.
      l->model.hours = 7 * 24 / 30.0;
      c.levels.push_back(*l);
    }
    cells.push_back(c);
  }
  {
    Cell c{"flat", "no signal: 7 days of a line that never changes", {}};
    for (const int flat : {0, 1}) {
      Level l;
      l.name = flat == 0 ? "flat 0 (df)" : "flat 1 (ff)";
      l.model.signal = false;
      l.model.flat = flat;
      l.model.hours = 7 * 24;
      // A flat line has nothing random in it, so the 7 days are one run here and not a share per
      // seed.
      l.seeds = 1;
      c.levels.push_back(l);
    }
    cells.push_back(c);
  }
  {
    Cell c{"speed", "24 h of R = 975, for the decoders' CPU time", {}};
    // Random names this level "R=975", the name by which main looks up the replay speed.
    Level l = Random(975, 24);
    l.seeds = 1;
    c.levels.push_back(l);
    cells.push_back(c);
  }
  return cells;
}

struct Options {
  std::vector<std::string> cells;
  int seeds = 30;
  // 0 or less means half the cores, settled at the end of Parse.
  int jobs = 0;
  double scale = 1;
  std::uint64_t seed = 1;
  bool quick = false;
  std::string out = "lwclkd_noise-results";
  std::string decoders[kDecoders] = {LWCLKD, LWCLKD_LEGACY};
  std::string recordings;
};

// One run of one level with one seed. The model is a copy, since the scale and the start inside an
// outage are set per run and must not reach the table of cells.
struct Job {
  std::size_t cell = 0, level = 0;
  int seedIndex = 0;
  NoiseModel model;
  std::uint64_t seed = 0;
};

// What a worker leaves behind for one job, with figures and runs indexed by decoder. Both decoders
// read the same line, so hours and bytes are stored once.
struct JobResult {
  RunFigures figures[kDecoders];
  DecoderRun runs[kDecoders];
  double hours = 0;
  std::int64_t bytes = 0;
  double wallS = 0;
};

// What one cell's level gave one decoder over its seeds.
struct Summary {
  // `locked` counts the runs with at least one right sample, `failures` those whose decoder
  // reported a fault or ended with a status other than 0.
  int runs = 0, locked = 0, failures = 0;
  std::vector<double> firstS;
  std::vector<double> firstAfterClearS; // from the line's first clean second
  long samples = 0, wrong = 0, episodes = 0, signal = 0, sampled = 0, far = 0;
  std::vector<double> relockS;
  std::vector<std::int32_t> errorUs;
  double cpuS = 0, hours = 0;
  double bytes = 0; // of line text read
  // Peaks: the largest of the runs, not their sum.
  long privateKiB = 0, anonKiB = 0, rssKiB = 0;
  std::string failure;
};

// Adds one run to the totals of its level. Counts, CPU time and input hours are summed, so that
// shares and rates come out weighted by run length, while the times are kept one by one for the
// quantiles.
void Add(Summary &s, const RunFigures &f, const DecoderRun &r, double hours, double bytes) {
  ++s.runs;
  s.locked += f.firstCorrectS >= 0 ? 1 : 0;
  // A negative time from the scoring means it never happened. Left as it is, it would sort first
  // and pass for the quickest run of all.
  s.firstS.push_back(f.firstCorrectS >= 0 ? f.firstCorrectS : kNever);
  s.firstAfterClearS.push_back(f.firstAfterClearS >= 0 ? f.firstAfterClearS : kNever);
  s.samples += f.samples;
  s.wrong += f.wrong;
  s.episodes += f.episodes;
  s.signal += f.signalSeconds;
  s.sampled += f.sampledSeconds;
  s.far += f.far;
  for (const double t : f.relockS) {
    s.relockS.push_back(t >= 0 ? t : kNever);
  }
  s.errorUs.insert(s.errorUs.end(), f.errorUs.begin(), f.errorUs.end());
  s.cpuS += r.cpuSeconds;
  s.hours += hours;
  s.bytes += bytes;
  s.privateKiB = std::max(s.privateKiB, r.peakPrivateKiB);
  s.anonKiB = std::max(s.anonKiB, r.peakAnonKiB);
  s.rssKiB = std::max(s.rssKiB, r.peakRssKiB);
  // A failed run is marked but its figures still count above. The first failure's text is kept as
  // the example for the report, a fault being preferred to the exit status.
  if (r.status != 0 || !r.fault.empty()) {
    ++s.failures;
    if (s.failure.empty()) {
      s.failure = r.fault.empty() ? "exit " + std::to_string(r.status) + ": " + r.errTail : r.fault;
    }
  }
}

// Negative means no figure, infinite means it never happened; both are caught before the
// formatting. Below 600 it stays in seconds: 152 gives "152 s", 900 gives "15.0 min".
std::string Duration(double s) {
  char text[32];
  if (s < 0) {
    return "-";
  }
  if (std::isinf(s)) {
    return "never";
  }
  if (s < 600) {
    std::snprintf(text, sizeof text, "%.0f s", s);
  } else {
    std::snprintf(text, sizeof text, "%.1f min", s / 60);
  }
  return text;
}

// "152 s (p90 160 s), 30/30".
std::string FirstText(const Summary &s) {
  if (s.runs == 0) {
    return "not run";
  }
  // The pair at the end is runs with a right sample over all runs, so "28/30" tells that two seeds
  // never got there even where the median and p90 look good.
  return Duration(Quantile(s.firstS, 0.5)) + " (p90 " + Duration(Quantile(s.firstS, 0.9)) + "), " +
         std::to_string(s.locked) + "/" + std::to_string(s.runs);
}

std::string WrongText(const Summary &s) {
  char text[96];
  std::snprintf(text, sizeof text, "%ld wrong of %ld (<= %.3g per 10^6), %ld false locks", s.wrong,
                s.samples, UpperBound95(s.wrong, s.samples) * 1e6, s.episodes);
  return text;
}

double Percentile(std::vector<std::int32_t> v, double q) {
  if (v.empty()) {
    return -1;
  }
  const std::size_t at =
      std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(at), v.end());
  return v[at] / 1000.0;
}

std::string SummaryLine(const Cell &c, const Level &l, int d, const Summary &s) {
  std::ostringstream o;
  o.setf(std::ios::fixed);
  o.precision(3);
  o << c.name << " | " << l.name << " | " << kDecoderNames[d] << " | runs " << s.runs
    << " | first right sample " << FirstText(s) << " | share "
    << (s.signal > 0 ? 100.0 * static_cast<double>(s.sampled) / static_cast<double>(s.signal) : 0)
    << " % of " << s.signal << " signal seconds | " << WrongText(s);
  // Relock times exist where a line had outages, so this also decides whether the time from the
  // first clean second is shown.
  if (!s.relockS.empty()) {
    o << " | from the first clean second " << Duration(Quantile(s.firstAfterClearS, 0.5))
      << " (p90 " << Duration(Quantile(s.firstAfterClearS, 0.9)) << ")";
    o << " | relock " << Duration(Quantile(s.relockS, 0.5)) << " (p90 "
      << Duration(Quantile(s.relockS, 0.9)) << ") over " << s.relockS.size() << " outages";
  }
  if (!s.errorUs.empty()) {
    o << " | timing |error| median " << Percentile(s.errorUs, 0.5) << " ms, p99 "
      << Percentile(s.errorUs, 0.99) << " ms, max " << Percentile(s.errorUs, 1.0) << " ms, "
      << s.far << " over 20 ms";
  }
  // The precision stays set on the stream: three decimals up to here, one for the CPU figures that
  // follow.
  o.precision(1);
  // CPU time over the input's hours, not the wall time: 2 s for 12 h of input reads 4.0 s per 24
  // h.
  o << " | CPU " << (s.hours > 0 ? s.cpuS / s.hours * 24 : 0) << " s per 24 h (" << s.cpuS
    << " s for " << s.hours << " h) | private (anonymous) " << s.anonKiB << " KiB, private dirty "
    << s.privateKiB << " KiB, peak RSS " << s.rssKiB << " KiB";
  if (s.failures > 0) {
    o << " | FAILED " << s.failures << ": " << s.failure;
  }
  return o.str();
}

Options Parse(int argc, char **argv) {
  Options o;
  // Remembered so that --quick, applied after the loop, gives way to explicit values wherever they
  // stand on the command line.
  bool seedsGiven = false, scaleGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Captures i by reference and moves it on, so the loop does not read the value as an option of
    // its own. It must be called once per option.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "lwclkd_noise: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--quick") {
      o.quick = true;
    } else if (a == "--cells") {
      std::stringstream list(value());
      for (std::string name; std::getline(list, name, ',');) {
        o.cells.push_back(name);
      }
    } else if (a == "--seeds") {
      o.seeds = std::atoi(value().c_str());
      seedsGiven = true;
    } else if (a == "--jobs") {
      o.jobs = std::atoi(value().c_str());
    } else if (a == "--scale") {
      o.scale = std::atof(value().c_str());
      scaleGiven = true;
    } else if (a == "--seed") {
      o.seed = std::strtoull(value().c_str(), nullptr, 10);
    } else if (a == "--out") {
      o.out = value();
    } else if (a == "--new") {
      o.decoders[0] = value();
    } else if (a == "--legacy") {
      o.decoders[1] = value();
    } else if (a == "--recordings") {
      o.recordings = value();
    } else if (a == "--list") {
      // Lists and exits at once, so the hours shown are those before --scale, and options after
      // --list are not looked at.
      for (const Cell &c : AllCells()) {
        std::printf("%s: %s\n", c.name.c_str(), c.what.c_str());
        for (const Level &l : c.levels) {
          std::printf("    %s, %.1f h\n", l.name.c_str(), l.model.hours);
        }
      }
      std::exit(0);
    } else {
      std::fprintf(stderr,
                   "Usage: lwclkd_noise [--quick] [--cells NAME,...] [--seeds N] [--jobs N] "
                   "[--scale X] [--seed S] [--out DIR] [--new PATH] [--legacy PATH] "
                   "[--recordings DIR] [--list]\n");
      std::exit(2);
    }
  }
  if (o.quick) {
    if (o.cells.empty()) {
      o.cells = {"random", "outages", "noise", "flat"};
    }
    // An explicit value wins: `--quick --seeds 10` runs 10 seeds, still at a quarter of the
    // length.
    o.seeds = seedsGiven ? o.seeds : 3;
    o.scale = scaleGiven ? o.scale : 0.25;
  }
  // atoi and atof give 0 for text that is no number, so "--seeds abc" ends here as well.
  if (o.seeds < 1 || o.scale <= 0) {
    std::fprintf(stderr, "lwclkd_noise: --seeds and --scale must be positive\n");
    std::exit(2);
  }
  if (o.jobs <= 0) {
    // Half, because each job keeps two decoders and a generator busy. On a single core 1 / 2 is 0,
    // hence the lower limit of 1.
    o.jobs = std::max(1, CoreCount() / 2);
  }
  return o;
}

// The quick subset: the levels the goals name first.
bool InQuickSubset(const Cell &c, const Level &l) {
  if (c.name == "random") {
    return l.name == "R=0" || l.name == "R=800" || l.name == "R=975";
  }
  if (c.name == "outages") {
    return l.name == "1-10 min";
  }
  if (c.name == "noise") {
    return l.name == "random levels";
  }
  return true;
}

// The Markdown table of the goals: the figures the decoder library the
// issue compares with gives for itself, and both of lwclkd's decoders.
std::string GoalsTable(const std::vector<Cell> &cells,
                       const std::map<std::pair<std::size_t, std::size_t>, Summary> *summaries,
                       const std::string &speed, const std::string &memory) {
  // Looks a level up by its two names. Null means that it was not run or that no level has this
  // name; the table says "not run" for both, so a misspelt name does not show as an error. The
  // pointer is into the caller's map, which is not changed while the table is built.
  const auto find = [&](const std::string &cell, const std::string &level,
                        int d) -> const Summary * {
    for (std::size_t c = 0; c < cells.size(); ++c) {
      for (std::size_t l = 0; l < cells[c].levels.size(); ++l) {
        if (cells[c].name == cell && cells[c].levels[l].name == level) {
          const auto it = summaries[d].find({c, l});
          return it == summaries[d].end() ? nullptr : &it->second;
        }
      }
    }
    return nullptr;
  };
  std::ostringstream t;
  t << "| input | the anchor | today's lwclkd | the new lwclkd | goal |\n"
       "|---|---|---|---|---|\n";
  const auto first = [&](const std::string &cell, const std::string &level, int d) {
    const Summary *s = find(cell, level, d);
    return s == nullptr ? std::string("not run") : FirstText(*s);
  };
  // The two literal indexes follow the heading: today's decoder (1) comes before the new one (0).
  const auto row = [&](const std::string &input, const std::string &anchor, const std::string &cell,
                       const std::string &level, const std::string &goal) {
    t << "| " << input << " | " << anchor << " | " << first(cell, level, 1) << " | "
      << first(cell, level, 0) << " | " << goal << " |\n";
  };
  // The anchor and the goal are fixed text. Nothing here compares them with the measured columns;
  // that is left to the reader.
  row("clean", "509-659 s", "random", "R=0", "first right sample <= 120 s median");
  row("R = 800", "10.5-16 min", "random", "R=800", "<= 8 min median");
  row("R = 900", "22-26 min", "random", "R=900", "<= 15 min");
  row("R = 950", "87-103 min", "random", "R=950", "<= 30 min");
  row("R = 975", "never in 6 h", "random", "R=975", "<= 90 min median, every seed within 6 h");
  {
    const auto outages = [&](int d) {
      const Summary *s = find("outages", "1-10 min", d);
      return s == nullptr ? std::string("not run")
                          : "first " + FirstText(*s) + "; from the first clean second " +
                                Duration(Quantile(s->firstAfterClearS, 0.5)) + " (p90 " +
                                Duration(Quantile(s->firstAfterClearS, 0.9)) + "); relock " +
                                Duration(Quantile(s->relockS, 0.5)) + " (p90 " +
                                Duration(Quantile(s->relockS, 0.9)) + ")";
    };
    t << "| outages 1-10 min (flat 0, flat 1, random) alternating with 1-10 min clean | never in "
         "12 h | "
      << outages(1) << " | " << outages(0) << " | <= 5 min median |\n";
  }
  const std::pair<const char *, const char *> hard[] = {
      {"spikes", "dense mains spikes"},
      {"biased", "demodulator-biased noise"},
      {"combined", "heavy R, the reader's clock tens of ppm off, ms edge jitter"}};
  for (const auto &[cell, input] : hard) {
    // One row for each level of the cell, so a level added in AllCells appears here by itself.
    for (const Cell &c : cells) {
      if (c.name != cell) {
        continue;
      }
      for (const Level &l : c.levels) {
        row(std::string(input) + ": " + l.name, "-", cell, l.name, "<= 10 min");
      }
    }
  }
  {
    // Every cell's wrong labels and false locks, and those of the lines
    // without a signal.
    const auto all = [&](int d, bool noSignalOnly) {
      // Totals over all levels that were run for one decoder, or over the lines without a signal,
      // which are told by the cell names "noise" and "flat". A new cell without a signal would
      // have to be added to that test.
      long wrong = 0, samples = 0, episodes = 0;
      double hours = 0;
      for (const auto &[key, s] : summaries[d]) {
        const std::string &name = cells[key.first].name;
        if (noSignalOnly && name != "noise" && name != "flat") {
          continue;
        }
        wrong += s.wrong;
        samples += s.samples;
        episodes += s.episodes;
        hours += s.hours;
      }
      char text[160];
      std::snprintf(text, sizeof text, "%ld wrong of %ld samples, %ld false locks in %.0f h", wrong,
                    samples, episodes, hours);
      return std::string(text);
    };
    t << "| any noise (every cell) | - | " << all(1, false) << " | " << all(0, false)
      << " | 0 wrongly labelled samples, 0 false locks |\n";
    t << "| 7 days of pure noise or flat input | - | " << all(1, true) << " | " << all(0, true)
      << " | 0 wrongly labelled samples, 0 false locks |\n";
  }
  // Both come from main as finished rows, line break included.
  t << speed << memory;
  return t.str();
}

} // namespace

int main(int argc, char **argv) {
  std::signal(SIGPIPE, SIG_IGN); // a decoder that ends early takes no more input
  const Options o = Parse(argc, argv);
  const std::vector<Cell> cells = AllCells();
  // Checked before anything runs, so a typing error shows at once and not after hours of other
  // cells.
  for (const std::string &name : o.cells) {
    if (std::none_of(cells.begin(), cells.end(), [&](const Cell &c) { return c.name == name; })) {
      std::fprintf(stderr, "lwclkd_noise: no cell '%s' (see --list)\n", name.c_str());
      return 2;
    }
  }
  std::vector<Job> jobs;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    const bool chosen =
        o.cells.empty() ? cells[c].name != "speed" || !o.quick
                        : std::find(o.cells.begin(), o.cells.end(), cells[c].name) != o.cells.end();
    if (!chosen) {
      continue;
    }
    for (std::size_t l = 0; l < cells[c].levels.size(); ++l) {
      const Level &level = cells[c].levels[l];
      // The subset also thins out cells named by hand: `--quick --cells random` runs three of the
      // eight levels, `--quick --cells spikes` all four.
      if (o.quick && !InQuickSubset(cells[c], level)) {
        continue;
      }
      const int seeds = level.seeds == 1 ? 1 : o.seeds;
      for (int s = 0; s < seeds; ++s) {
        Job j;
        j.cell = c;
        j.level = l;
        j.seedIndex = s;
        j.model = level.model;
        j.model.hours *= o.scale;
        if (cells[c].name == "outages") {
          // Seeds 0, 2, 4 start with a clean signal and 1, 3, 5 inside an outage, so a single seed
          // covers one of the two starts.
          j.model.startInOutage = s % 2 == 1;
        }
        // The number depends on the position in the full table and not on the cells chosen, so a
        // cell run alone gets the seeds it has in a full run. Cell 3, level 1, seed 2 gives
        // 3000009 + 1009 + 2 = 3001020. The factors keep the numbers apart as long as a level has
        // no more than 1009 seeds.
        j.seed = RunSeed(o.seed, c * 1000003 + l * 1009 + static_cast<std::uint64_t>(s));
        jobs.push_back(j);
      }
    }
  }
  // The longest first, so that the last ones to end are short.
  std::stable_sort(jobs.begin(), jobs.end(),
                   [](const Job &a, const Job &b) { return a.model.hours > b.model.hours; });
  double totalHours = 0;
  for (const Job &j : jobs) {
    totalHours += j.model.hours;
  }
  PrintConditions(stdout);
  std::printf("decoders: new %s; today's %s\n", o.decoders[0].c_str(), o.decoders[1].c_str());
  std::printf("runs: %zu, %.0f h of input for each decoder, %d at once\n\n", jobs.size(),
              totalHours, o.jobs);
  std::fflush(stdout);

  // Sized before the workers start and not resized after: each worker writes to the slot of its
  // own job without a lock, and the slots are read once all have been joined.
  std::vector<JobResult> results(jobs.size());
  std::atomic<std::size_t> nextJob{0};
  std::atomic<std::size_t> finished{0};
  std::mutex printing;
  const auto began = std::chrono::steady_clock::now();
  // The body of each worker: take the next job, run both decoders on its line, judge them, store
  // the result, until no job is left.
  const auto work = [&] {
    for (;;) {
      // The atomic increment hands each index out once. It runs past the end, once per worker,
      // which is how each learns to stop.
      const std::size_t i = nextJob++;
      if (i >= jobs.size()) {
        return;
      }
      const Job &j = jobs[i];
      const auto start = std::chrono::steady_clock::now();
      NoiseLine line(j.model, j.seed);
      std::int64_t bytes = 0;
      std::vector<std::vector<std::string>> commands;
      for (const std::string &d : o.decoders) {
        commands.push_back({d, "--replay", "-"});
      }
      std::vector<DecoderRun> runs =
          FeedDecoders(commands, [&line, &bytes](char *out, std::size_t room) {
            const std::size_t n = line.Next(out, room);
            bytes += static_cast<std::int64_t>(n);
            return n;
          });
      JobResult &r = results[i];
      r.hours = j.model.hours;
      r.bytes = bytes;
      for (int d = 0; d < kDecoders; ++d) {
        // The line is made as it is read, so its truth is asked for after FeedDecoders has
        // returned. Judge needs the samples, so it also has to come before the move and the
        // clearing below.
        r.figures[d] = Judge(line.Truth(), runs[static_cast<std::size_t>(d)].samples);
        r.runs[d] = std::move(runs[static_cast<std::size_t>(d)]);
        // The results of all jobs stay in memory to the end, and long runs bring many samples;
        // once judged, they are given back.
        r.runs[d].samples.clear();
        r.runs[d].samples.shrink_to_fit();
      }
      r.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // Held while `finished` is counted up as well, so the progress lines come out in the order
      // of their numbers.
      const std::lock_guard<std::mutex> lock(printing);
      std::fprintf(
          stderr, "[%zu/%zu] %s %s seed %d, %.2f h: new %s, today %s (%.0f s)\n", ++finished,
          jobs.size(), cells[j.cell].name.c_str(), cells[j.cell].levels[j.level].name.c_str(),
          j.seedIndex, j.model.hours,
          Duration(r.figures[0].firstCorrectS < 0 ? kNever : r.figures[0].firstCorrectS).c_str(),
          Duration(r.figures[1].firstCorrectS < 0 ? kNever : r.figures[1].firstCorrectS).c_str(),
          r.wallS);
    }
  };
  std::vector<std::thread> workers;
  for (int w = 0; w < o.jobs; ++w) {
    workers.emplace_back(work);
  }
  // The workers use main's locals by reference, so all must have ended before the results are
  // read.
  for (std::thread &w : workers) {
    w.join();
  }
  const double wallS =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  std::map<std::pair<std::size_t, std::size_t>, Summary> summaries[kDecoders];
  double decoderCpu[kDecoders] = {};
  std::int64_t bytes = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    for (int d = 0; d < kDecoders; ++d) {
      // Both decoders get an entry for every job, so the two maps have the same keys; the loop
      // over summaries[0] below relies on that.
      Add(summaries[d][{jobs[i].cell, jobs[i].level}], results[i].figures[d], results[i].runs[d],
          results[i].hours, static_cast<double>(results[i].bytes));
      decoderCpu[d] += results[i].runs[d].cpuSeconds;
    }
    // Outside the loop over the decoders: the text is counted once though both read it.
    bytes += results[i].bytes;
  }

  std::filesystem::create_directories(o.out);
  std::ofstream perCell(o.out + "/cells.txt");
  // The map is ordered by cell and level index, so the file follows AllCells and not the
  // longest-first order of the jobs.
  for (const auto &[key, s] : summaries[0]) {
    for (int d = 0; d < kDecoders; ++d) {
      perCell << SummaryLine(cells[key.first], cells[key.first].levels[key.second], d,
                             summaries[d][key])
              << "\n";
    }
  }

  // Replay speed: CPU per 24 h of R = 975, from the speed cell where it
  // ran, else scaled from the R = 975 runs.
  std::string speed;
  {
    // The speed cell is tried first, then the random cell's R = 975 level with its seeds pooled:
    // 20 s of CPU for 12 h of input gives 40.0 s per 24 h. The rate in MB/s is line text per
    // second of CPU time, not of wall time.
    const auto cpuPerDay = [&](int d) {
      for (const char *cell : {"speed", "random"}) {
        for (const auto &[key, s] : summaries[d]) {
          const Level &l = cells[key.first].levels[key.second];
          if (cells[key.first].name == cell && l.name == "R=975" && s.hours > 0) {
            char text[128];
            std::snprintf(text, sizeof text, "%.1f s per 24 h (%.1f s for %.1f h, %.0f MB/s)",
                          s.cpuS / s.hours * 24, s.cpuS, s.hours,
                          s.cpuS > 0 ? s.bytes / 1e6 / s.cpuS : 0);
            return std::string(text);
          }
        }
      }
      return std::string("not run");
    };
    speed = "| replay speed: CPU time for 24 h of R = 975 input | - | " + cpuPerDay(1) + " | " +
            cpuPerDay(0) + " | <= 60 s of one core |\n";
  }
  std::string memory;
  {
    // The two peaks are sought separately and may come from different runs.
    const auto peak = [&](int d) {
      long priv = 0, anon = 0;
      for (const auto &[key, s] : summaries[d]) {
        priv = std::max(priv, s.privateKiB);
        anon = std::max(anon, s.anonKiB);
      }
      return std::to_string(anon) + " KiB (private dirty " + std::to_string(priv) + " KiB)";
    };
    memory = "| peak private memory of a replay (Anonymous) | - | " + peak(1) + " | " + peak(0) +
             " | <= 1 MiB |\n";
  }
  std::string table = GoalsTable(cells, summaries, speed, memory);

  // The real captures, where they are.
  const std::string folder = o.recordings.empty() ? RecordingsFolder() : o.recordings;
  std::string recorded = RecordingsTable(folder, o.decoders[0], o.decoders[1]);

  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before the same text is printed.
  std::ofstream(o.out + "/table.md") << table << "\n" << recorded;
  std::printf("%s\n%s\n", table.c_str(), recorded.c_str());
  std::printf("per cell: %s/cells.txt\n", o.out.c_str());
  std::printf("wall %.0f s; CPU of the decoders: new %.0f s, today's %.0f s; %.0f MB of line "
              "text\n",
              wallS, decoderCpu[0], decoderCpu[1], static_cast<double>(bytes) / 1e6);
  // The status tells that the measurement ran to its end, not that the goals were met: those are
  // read from the table, and failed decoder runs from cells.txt.
  return 0;
}

// The work of one pass of the sampling loop, against the tick it must fit
// in. The heaviest pass is the one that ends the pulse of second 58: the
// date parity over 22 bits, four fields, and in verbose mode the trace
// line. The figures go to standard error; standard output is /dev/null, so
// that the trace and the spinner are really written somewhere.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "conditions.h"
#include "control/settings.h"
#include "decode/decode_attempt.h"
#include "decode/receiver_line.h"
#include "decode/telegram.h"
#include "platform/sim/sim_hooks.h"
#include "platform/sim/transmitter.h"

namespace {

constexpr std::int16_t kTickLen = 10000; // µs, the default

std::uint64_t gTelegram = 0;

std::int16_t TelegramBit(int second) {
  return static_cast<std::int16_t>((gTelegram >> second) & 1u);
}

// Seconds 0 to 57 of a good minute, so that second 58 finds every field set.
void FillMinute() {
  const std::int16_t verbose = Settings.Verbosef;
  Settings.Verbosef = 0;
  ResetTelegram();
  for (std::int16_t s = 0; s < 58; ++s) {
    const BitOutcome outcome = DecodeBit(s, TelegramBit(s), 10, 90);
    if (outcome == BitOutcome::Failed) {
      std::fprintf(stderr, "the telegram failed at second %d\n", s);
      std::exit(1);
    }
  }
  Settings.Verbosef = verbose;
}

void UseSettings(std::int16_t verbose) {
  Settings.Verbosef = verbose;
  Settings.SetClockf = 0;
  Settings.TickLen = kTickLen;
  Settings.Port = 0x279;
  Settings.Bit = 5;
  Settings.Invert = 1;
  DeriveLinePattern(&Settings);
}

void Second58(benchmark::State &state, std::int16_t verbose, bool spinner) {
  UseSettings(verbose);
  FillMinute();
  const std::int16_t bit = TelegramBit(58);
  for (auto _ : state) {
    if (spinner) {
      Spinner();
    }
    const BitOutcome outcome = DecodeBit(58, bit, 10, 90);
    benchmark::DoNotOptimize(outcome);
  }
  if (DecodeBit(58, bit, 10, 90) != BitOutcome::Continue) {
    state.SkipWithError("second 58 did not pass its checks");
  }
}

void OrdinarySecond(benchmark::State &state, std::int16_t verbose, bool spinner) {
  UseSettings(verbose);
  FillMinute();
  for (auto _ : state) {
    if (spinner) {
      Spinner();
    }
    const BitOutcome outcome = DecodeBit(40, TelegramBit(40), 10, 90);
    benchmark::DoNotOptimize(outcome);
  }
}

void ResetSim(bool lineFile) {
  SimSettings sim;
  sim.transmitterStartUtc = SimTransmitterStart(CivilTime{2024, 3, 10, 12, 0, 30, 0});
  if (lineFile) {
    // One minute of plain pulses: enough for the lookup to have segments to step over.
    for (int s = 0; s < 60; ++s) {
      sim.line.push_back({0xdf, 100000});
      sim.line.push_back({0xff, 900000});
    }
  }
  if (const std::string fault = SimReset(sim); !fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    std::exit(1);
  }
}

// The port read and the level test of a pass without an edge, time standing still.
void ReadLevelOnly(benchmark::State &state, bool lineFile) {
  UseSettings(0);
  ResetSim(lineFile);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReadLevel());
  }
}

// A whole edge-less pass on the simulated PC, its tick wait included: this
// is what the simulator spends per virtual tick, not the program's work on
// a real PC.
void SimQuietPass(benchmark::State &state) {
  UseSettings(0);
  ResetSim(false);
  TickFlagByte flag{1};
  for (auto _ : state) {
    WaitTick(&flag);
    benchmark::DoNotOptimize(ReadLevel());
  }
  CancelEventWait(&flag);
}

struct Figure {
  std::string name;
  double nanoseconds;
};

// Prints as the console reporter does and keeps each mean time per pass.
class KeepingReporter : public benchmark::ConsoleReporter {
public:
  KeepingReporter() : ConsoleReporter(OO_Tabular) {}
  std::vector<Figure> figures;
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        const double ns =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
        figures.push_back({run.benchmark_name(), ns});
      }
    }
  }
};

} // namespace

int main(int argc, char **argv) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) {
    std::perror("/dev/null");
    return 1;
  }
  // Telegram of 12:01 CET on 10 March 2024 (a Sunday), sent 12:00 to 12:01.
  gTelegram = DcfTelegram(SimTransmitterStart(CivilTime{2024, 3, 10, 12, 0, 0, 0}) / 60000000);

  benchmark::RegisterBenchmark("second58/verbose", Second58, std::int16_t{1}, false);
  benchmark::RegisterBenchmark("second58/quiet+spinner", Second58, std::int16_t{0}, true);
  benchmark::RegisterBenchmark("second40/verbose", OrdinarySecond, std::int16_t{1}, false);
  benchmark::RegisterBenchmark("second40/quiet+spinner", OrdinarySecond, std::int16_t{0}, true);
  benchmark::RegisterBenchmark("readlevel/sim-transmitter", ReadLevelOnly, false);
  benchmark::RegisterBenchmark("readlevel/sim-linefile", ReadLevelOnly, true);
  benchmark::RegisterBenchmark("simpass/waittick+readlevel", SimQuietPass);

  benchmark::Initialize(&argc, argv);
  std::fprintf(stderr, "== work per tick ==\n");
  PrintConditions(stderr);
  std::fprintf(stderr, "settings: TickLen %d us, Bit1TicksH 15, SetClockf 0; stdout -> /dev/null\n",
               kTickLen);

  KeepingReporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::fprintf(stderr, "\n%-30s %12s %14s\n", "pass", "ns", "% of TickLen");
  for (const Figure &f : reporter.figures) {
    std::fprintf(stderr, "%-30s %12.1f %13.5f%%\n", f.name.c_str(), f.nanoseconds,
                 f.nanoseconds / (kTickLen * 1000.0) * 100.0);
  }
  std::fprintf(stderr, "goal: the heaviest pass below 1%% of TickLen\n");
  return 0;
}

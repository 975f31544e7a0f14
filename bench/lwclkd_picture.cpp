// The reception picture of a long line: `lwclkd --replay - --picture` fed a
// line of the tests' encoder under noise as it is made (noise_line), side
// by side with the same replay without a picture; the SVG's size, the CPU
// time and memory each replay took, and the time librsvg's rsvg-convert and
// headless Chromium take to draw the SVG at 1200 x 800.
//
//   lwclkd_picture [--hours H] [--per-mille R] [--seed S] [--out DIR]
//   lwclkd_picture --line FILE [--hours H] [--per-mille R] [--seed S]
//
//   --hours H      the line's length (24)
//   --per-mille R  each 1 ms bin replaced by a random level with
//                  probability R/1000 (950)
//   --seed S       the noise's seed (1)
//   --out DIR      where reception.svg and its renderings go
//                  (lwclkd_picture-results)
//   --line FILE    only write the line as a line file, for a picture drawn
//                  by hand: lwclkd --replay FILE --picture OUT.svg
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "chromium_screenshot.h"
#include "conditions.h"
#include "host_tools.h"
#include "noise_line.h"
#include "replay_child.h"
#include "run_program.h"

namespace {

struct Options {
  double hours = 24;
  int perMille = 950;
  std::uint64_t seed = 1;
  std::string out = "lwclkd_picture-results";
  std::string line;
};

Options Parse(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr,
                   "Usage: lwclkd_picture [--hours H] [--per-mille R] [--seed S] [--out DIR] "
                   "[--line FILE]\n");
      std::exit(2);
    }
    const std::string v = argv[++i];
    if (a == "--hours") {
      o.hours = std::atof(v.c_str());
    } else if (a == "--per-mille") {
      o.perMille = std::atoi(v.c_str());
    } else if (a == "--seed") {
      o.seed = std::strtoull(v.c_str(), nullptr, 10);
    } else if (a == "--out") {
      o.out = v;
    } else if (a == "--line") {
      o.line = v;
    } else {
      std::fprintf(stderr, "lwclkd_picture: unknown option %s\n", a.c_str());
      std::exit(2);
    }
  }
  return o;
}

} // namespace

int main(int argc, char **argv) {
  const Options o = Parse(argc, argv);
  NoiseModel model;
  model.hours = o.hours;
  model.randomPerMille = o.perMille;
  NoiseLine line(model, o.seed);
  static char piece[1 << 16];
  if (!o.line.empty()) {
    std::FILE *f = std::fopen(o.line.c_str(), "w");
    if (f == nullptr) {
      std::perror(o.line.c_str());
      return 1;
    }
    for (std::size_t n; (n = line.Next(piece, sizeof piece)) > 0;) {
      std::fwrite(piece, 1, n, f);
    }
    return std::fclose(f) == 0 ? 0 : 1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::filesystem::create_directories(o.out);
  const std::string svg = o.out + "/reception.svg";
  std::printf("# lwclkd --replay - --picture: %.1f h of the tests' encoder, R = %d, seed %llu\n",
              o.hours, o.perMille, static_cast<unsigned long long>(o.seed));
  PrintConditions(stdout);
  const std::vector<DecoderRun> runs =
      FeedDecoders({{LWCLKD, "--replay", "-", "--picture", svg}, {LWCLKD, "--replay", "-"}},
                   [&line](char *out, std::size_t room) { return line.Next(out, room); });
  for (const DecoderRun &r : runs) {
    if (r.status != 0 || !r.fault.empty()) {
      std::fprintf(stderr, "lwclkd_picture: a replay failed: %s%s\n", r.fault.c_str(),
                   r.errTail.c_str());
      return 1;
    }
  }
  const auto size = std::filesystem::file_size(svg);
  std::printf("\n| figure | with --picture | without |\n|---|---|---|\n");
  std::printf("| the SVG's size | %.0f kB | - |\n", static_cast<double>(size) / 1000);
  std::printf("| replay CPU time | %.1f s | %.1f s |\n", runs[0].cpuSeconds, runs[1].cpuSeconds);
  std::printf("| peak private memory (Anonymous) | %.1f MB | %.1f MB |\n",
              static_cast<double>(runs[0].peakAnonKiB) / 1024,
              static_cast<double>(runs[1].peakAnonKiB) / 1024);
  std::printf("| samples | %zu | %zu |\n", runs[0].samples.size(), runs[1].samples.size());
  if (const std::string rsvg = FindTool("rsvg-convert"); !rsvg.empty()) {
    const ProgramRun r = RunProgram(
        ProgramCall{.program = rsvg, .args = {"-o", o.out + "/reception-rsvg.png", svg}});
    std::printf("| rsvg-convert to PNG, wall time | %.2f s (status %d) | - |\n", r.wallSeconds,
                r.status);
  } else {
    std::printf("| rsvg-convert to PNG | not installed | - |\n");
  }
  if (const std::string chromium = FindTool("chromium"); !chromium.empty()) {
    const std::string profile = o.out + "/chromium-profile";
    std::filesystem::remove_all(profile);
    const ProgramRun r =
        RunProgram(ChromiumScreenshot(chromium, profile, o.out + "/reception-chromium.png",
                                      "file://" + std::filesystem::absolute(svg).string(), 120));
    std::filesystem::remove_all(profile);
    std::printf("| headless Chromium screenshot, wall time | %.2f s (status %d) | - |\n",
                r.wallSeconds, r.status);
  } else {
    std::printf("| headless Chromium screenshot | not installed | - |\n");
  }
  return 0;
}

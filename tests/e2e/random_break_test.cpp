// Ctrl-Break at random virtual times over a whole run on the simulated PC:
// a critical section that was begun is always ended, the cursor is always
// restored, nothing is set after the break, and the run ends with status 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "scratch_files.h"

namespace {

struct LoggedEvent {
  std::int64_t at = 0;
  std::string name;
};

std::vector<LoggedEvent> ReadEvents(const std::string &path) {
  std::vector<LoggedEvent> events;
  std::istringstream lines(ReadFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    LoggedEvent e;
    fields >> e.at >> e.name;
    events.push_back(e);
  }
  return events;
}

TEST(RandomBreak, CriticalSectionAndCursorAreAlwaysRestored) {
  // A run here lasts about 164 virtual seconds: 45 s of initial delay, then
  // synchronising and one minute; the breaks reach a little past its end.
  std::mt19937_64 rng(20240314);
  std::uniform_int_distribution<std::int64_t> breakAt(0, 180'000'000);
  const ScratchDir scratch;
  const std::string &dir = scratch.path;
  const std::string log = dir + "/events.log";
  int insideSection = 0, afterEnd = 0;
  for (int run = 0; run < 60; ++run) {
    const std::int64_t at = breakAt(rng);
    const ProgramRun result = RunProgram({LWCLK_SIM,
                                          {"-w1"},
                                          {{"LWCLK_SIM_DCF", "2024-03-14 10:23:17"},
                                           {"LWCLK_SIM_BREAK", std::to_string(at)},
                                           {"LWCLK_SIM_LOG", log}},
                                          dir,
                                          60});
    SCOPED_TRACE("break at " + std::to_string(at) + " us");
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0) << result.out << result.err;

    const std::vector<LoggedEvent> events = ReadEvents(log);
    ASSERT_FALSE(events.empty());
    bool sectionOpen = false, cursorHidden = false, broke = false;
    const LoggedEvent *previous = nullptr;
    for (const LoggedEvent &e : events) {
      if (broke) {
        EXPECT_EQ(e.name, "CursorNormal") << "after the break at " << e.at;
      }
      if (e.name == "CriticalSectionBegin") {
        sectionOpen = true;
      } else if (e.name == "CriticalSectionEnd") {
        sectionOpen = false;
      } else if (e.name == "CursorHidden") {
        cursorHidden = true;
      } else if (e.name == "CursorNormal") {
        cursorHidden = false;
      } else if (e.name == "Break") {
        EXPECT_GE(e.at, at) << "delivered before it was pressed";
        broke = true;
        // The handler closes an open section before its result is logged.
        insideSection +=
            previous != nullptr && previous->name == "CriticalSectionEnd" && previous->at == e.at
                ? 1
                : 0;
      }
      previous = &e;
    }
    EXPECT_FALSE(sectionOpen) << "CriticalSectionBegin without CriticalSectionEnd";
    EXPECT_FALSE(cursorHidden) << "the cursor stayed hidden";
    if (!broke) {
      // Only a break pressed after the program's last operation goes unseen.
      EXPECT_GE(at, events.back().at);
      ++afterEnd;
    }
  }
  // The seed spreads the breaks over the delay, the section and past the end.
  EXPECT_GT(insideSection, 0);
  EXPECT_GT(afterEnd, 0);
}

} // namespace

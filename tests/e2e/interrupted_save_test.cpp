// "-d" killed or interrupted at random moments: the program file is always
// the complete old image or the complete new one, and it still starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "run_program.h"
#include "scratch_files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Puts a fresh copy of `image` as the program file "lwclk.exe" into dir.
void PlaceProgram(const std::string &dir, const std::string &image) {
  WriteFile(dir + "/lwclk.exe", image);
  fs::permissions(dir + "/lwclk.exe", fs::perms(0755));
}

// Starts "lwclk.exe -d -r7 ?" in dir with no console.
pid_t StartSave(const std::string &dir) {
  return StartProgram({"./lwclk.exe", {"-d", "-r7", "?"}, {}, dir});
}

// Removes whatever the save left beside the program file; returns how many
// entries there were. Each must be one of the save's temporary files.
int RemoveStrays(const std::string &dir) {
  int strays = 0;
  for (const auto &entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name == "lwclk.exe") {
      continue;
    }
    EXPECT_EQ(name.rfind(".lwclk.exe.", 0), 0u) << "unexpected file " << name;
    fs::remove(entry.path());
    ++strays;
  }
  return strays;
}

// How the saves are interrupted: SIGKILL cannot be caught and may leave the
// save's temporary file; Ctrl-C (SIGINT) must never leave one.
struct Interruption {
  const char *name;
  int signal;
  bool straysAllowed;
};

class InterruptedSave : public testing::TestWithParam<Interruption> {};

TEST_P(InterruptedSave, LeavesTheOldOrTheNewImageWholeAndTheProgramStarts) {
  const Interruption &how = GetParam();
  const std::string oldImage = ReadFile(LWCLK_SIM);
  ASSERT_FALSE(oldImage.empty());

  // The new image from one save that runs to its end, timed to spread the kills.
  const ScratchDir scratchReference;
  const std::string &reference = scratchReference.path;
  Clock::duration longest{};
  for (int i = 0; i < 5; ++i) {
    PlaceProgram(reference, oldImage);
    const auto start = Clock::now();
    const int status = WaitProgram(StartSave(reference));
    longest = std::max(longest, Clock::now() - start);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string newImage = ReadFile(reference + "/lwclk.exe");
  ASSERT_EQ(newImage.size(), oldImage.size());
  ASSERT_NE(newImage, oldImage);

  const auto longestUs = std::chrono::duration_cast<std::chrono::microseconds>(longest).count();
  std::mt19937_64 rng(0x1c0ffee);
  std::uniform_int_distribution<long> delayUs(0, longestUs + longestUs / 4);

  const ScratchDir scratch;
  const std::string &dir = scratch.path;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  int runs = 0, keptOld = 0, gotNew = 0, killedRuns = 0, runsWithStrays = 0;
  for (; runs < 200 && Clock::now() < deadline; ++runs) {
    PlaceProgram(dir, oldImage);
    const long delay = delayUs(rng);
    const pid_t pid = StartSave(dir);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    kill(pid, how.signal);
    const int status = WaitProgram(pid);
    killedRuns += WIFSIGNALED(status) ? 1 : 0;

    const std::string now = ReadFile(dir + "/lwclk.exe");
    const bool isOld = now == oldImage;
    const bool isNew = now == newImage;
    ASSERT_TRUE(isOld || isNew) << "run " << runs << ", killed after " << delay
                                << " us: the program file is " << now.size()
                                << " bytes of neither image";
    keptOld += isOld ? 1 : 0;
    gotNew += isNew ? 1 : 0;
    const int strays = RemoveStrays(dir);
    runsWithStrays += strays > 0 ? 1 : 0;
    if (!how.straysAllowed) {
      ASSERT_EQ(strays, 0) << "run " << runs << ", " << how.name << " after " << delay
                           << " us left the temporary file";
    }

    const ProgramRun check = RunProgram({dir + "/lwclk.exe", {"?"}, {}, dir, 30});
    ASSERT_EQ(check.status, 0) << "run " << runs << ": the program file no longer starts";
  }

  std::cout << runs << " saves given " << how.name << " within 0.." << longestUs * 5 / 4
            << " us: " << keptOld << " left the old image, " << gotNew << " the new one; "
            << killedRuns << " ended by the kill; " << runsWithStrays
            << " left a temporary file beside it\n";
  // Kills from the very start to past the end must have caught both sides.
  EXPECT_GT(keptOld, 0);
  EXPECT_GT(gotNew, 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedSave,
                         testing::Values(Interruption{"SIGKILL", SIGKILL, true},
                                         Interruption{"SIGINT", SIGINT, false}),
                         [](const testing::TestParamInfo<Interruption> &info) {
                           return std::string(info.param.name);
                         });

} // namespace

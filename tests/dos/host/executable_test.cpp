// LWCLK.EXE as built: an MZ file of the tiny model that DOS can load, its
// defaults block once and where a save touches one sector, and no
// instruction that a 386 lacks.
#include <cstdint>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

#include "builtin_block.h"
#include "run_program.h"
#include "scratch_files.h"

namespace {

const std::string kExe = std::string(LWCLK_DOS_DIR) + "/LWCLK.EXE";

std::uint16_t Word(const std::string &file, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(file[at]) |
                                    static_cast<unsigned char>(file[at + 1]) << 8);
}

std::string Built() {
  const std::string file = ReadFile(kExe);
  if (file.empty()) {
    ADD_FAILURE() << kExe << " was not built";
  }
  return file;
}

TEST(DosExecutable, IsATinyModelMzFileWithoutRelocations) {
  const std::string file = Built();
  ASSERT_GE(file.size(), 32u);
  EXPECT_EQ(file.substr(0, 2), "MZ");
  EXPECT_LE(file.size(), 65536u);
  const std::size_t pages = Word(file, 4);
  const std::size_t lastPage = Word(file, 2);
  EXPECT_EQ(file.size(), (pages - (lastPage != 0 ? 1 : 0)) * 512 + lastPage);
  EXPECT_EQ(Word(file, 6), 0) << "relocations";
  const std::size_t header = Word(file, 8) * 16u;
  const std::size_t image = file.size() - header;
  const std::size_t extra = Word(file, 10) * 16u;
  EXPECT_EQ(Word(file, 10), Word(file, 12)) << "no more memory than needed at load";
  // One segment for code, data and stack: CS = SS = the load segment.
  EXPECT_EQ(Word(file, 14), 0) << "SS";
  EXPECT_EQ(Word(file, 22), 0) << "CS";
  EXPECT_LE(image + extra, 0xfff0u);
  EXPECT_GT(Word(file, 16), image) << "SP above the image";
  EXPECT_LE(Word(file, 16), image + extra) << "SP within the memory asked for";
  EXPECT_LT(Word(file, 20), image) << "IP within the image";
  RecordProperty("bytes", std::to_string(file.size()));
  RecordProperty("memory_bytes", std::to_string(image + extra));
}

TEST(DosExecutable, HoldsTheDefaultsBlockOnceInTheFirstSector) {
  const std::string file = Built();
  const std::string block =
      kBuiltInText + std::string(1, '\0') + "------------------\n" + std::string(1, '\0');
  const std::size_t at = file.find(block);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(file.find(kBuiltInText.substr(0, 20), at + 1), std::string::npos)
      << "the marker line occurs again";
  EXPECT_EQ(file.find(kBuiltInText.substr(0, 20)), at);
  EXPECT_LE(at + block.size(), 512u) << "a save would write across a sector boundary";
}

TEST(DosExecutable, UsesNoInstructionNewerThanThe386) {
  ProgramCall call;
  call.program = "/usr/bin/objdump";
  call.args = {"-d", "-M", "i8086", kExe + ".elf"};
  const ProgramRun run = RunProgram(call);
  ASSERT_EQ(run.status, 0) << run.err;
  // The 486 brought bswap, cmpxchg, xadd, invd, wbinvd and invlpg; later
  // CPUs cpuid, rdtsc, rdmsr, wrmsr, cmov and the rest.
  const std::regex newer(
      R"(\t(bswap|cmpxchg|xadd|invd|wbinvd|invlpg|cpuid|rdtsc|rdmsr|wrmsr|rsm|cmov|fcmov|fcomi|sysenter|syscall|ud2|movbe|popcnt|lzcnt|tzcnt)[a-z0-9]*\b)");
  std::istringstream lines(run.out);
  int instructions = 0;
  for (std::string line; std::getline(lines, line);) {
    instructions += line.find(":\t") != std::string::npos ? 1 : 0;
    EXPECT_FALSE(std::regex_search(line, newer)) << line;
  }
  EXPECT_GT(instructions, 1000);
}

} // namespace

// A second termination signal while the recording is being finished, by
// the clean-up of a first one or by the main flow: it waits until the file
// is whole, its last token written once, and the process ends as the first
// says. The recording goes into a FIFO whose buffer the test has filled, so
// that the finish's write waits inside the finish until the test reads.
#include "platform/linux/exit_paths.h"
#include "platform/linux/line_recorder.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run_program.h"
#include "scratch_files.h"

namespace {

enum class First { BreakHandler, DefaultCtrlC, MainFlow };

// The process state field of /proc/PID/stat.
char StateOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

// Fills the FIFO's buffer with whole comment lines (and blank ones), so
// that the next write waits.
void Fill(const std::string &fifo) {
  const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0) << std::strerror(errno);
  for (const std::string &chunk :
       {std::string(63, '#') + "\n", std::string("#\n"), std::string("\n")}) {
    while (write(writer, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size())) {
    }
  }
  close(writer);
}

// What the FIFO holds until its writer has closed it (at most 10 s).
std::string Drain(int reader) {
  std::string text;
  for (int waits = 0; waits < 100;) {
    pollfd p{reader, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) {
      ++waits;
      continue;
    }
    char buffer[65536];
    const ssize_t got = read(reader, buffer, sizeof buffer);
    if (got <= 0) {
      break; // the end: the recorder closed the file
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

TEST(CleanUp, ASecondSignalWaitsUntilTheRecordingIsWhole) {
  struct Case {
    const char *name;
    First first;
    int endStatus; // -1: ended by endSignal
    int endSignal;
  };
  const Case cases[] = {
      {"Ctrl-C with the program's handler", First::BreakHandler, 0, 0},
      {"Ctrl-C at its default action", First::DefaultCtrlC, -1, SIGINT},
      {"the finish at the normal end", First::MainFlow, -1, SIGTERM},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchDir scratch;
    const std::string fifo = scratch.path + "/recording";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    int ready[2];
    int go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    ProgramCall call;
    call.body = [&] {
      CleanUpOnTerminatingSignals();
      if (c.first == First::BreakHandler) {
        InstallBreakHandler([]() -> std::int16_t { return 0; });
      }
      // Ten samples of 10 ms, bytes df and ff in turn.
      StartRecorder(fifo.c_str(), 0);
      for (int i = 0; i < 10; ++i) {
        RecordArm(10'000);
        RecordSample(0x279, i % 2 == 0 ? 0xdf : 0xff, "the test's samples");
      }
      char byte = 'r';
      (void)!write(ready[1], &byte, 1);
      (void)!read(go[0], &byte, 1);
      if (c.first == First::MainFlow) {
        int reason = 0;
        FinishRecording(&reason);
        _exit(3); // the second signal, held during the finish, ends it first
      }
      raise(SIGINT);
      _exit(4);
    };
    const pid_t child = StartProgram(call);
    ASSERT_GT(child, 0);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    Fill(fifo);
    ASSERT_EQ(write(go[1], &byte, 1), 1);
    // The child waits in the finish's write once it sleeps.
    for (int i = 0; i < 500 && StateOf(child) != 'S'; ++i) {
      usleep(10'000);
    }
    EXPECT_EQ(StateOf(child), 'S');
    kill(child, SIGTERM);
    usleep(200'000); // time enough for a handler of SIGTERM that did not wait
    const std::string text = Drain(reader);
    const int status = WaitProgram(child);
    for (const int fd : {reader, ready[0], ready[1], go[0], go[1]}) {
      close(fd);
    }

    // Every token whole, the last one once, at the end, and 100 ms in all.
    std::istringstream lines(text);
    std::vector<std::string> tokens;
    long long total = 0;
    for (std::string line; std::getline(lines, line);) {
      unsigned value = 0;
      long long micros = 0;
      char end = 0;
      if (line.empty() || line[0] == '#') {
        continue;
      }
      EXPECT_EQ(std::sscanf(line.c_str(), "%2x:%lldu%c", &value, &micros, &end), 3) << line;
      tokens.push_back(line);
      total += micros;
    }
    EXPECT_TRUE(text.ends_with("\nff:10000us\n")) << text.substr(text.size() - 40);
    ASSERT_FALSE(tokens.empty());
    EXPECT_EQ(tokens.back(), "ff:10000us");
    EXPECT_EQ(tokens.size(), 10u);
    EXPECT_EQ(total, 100'000);
    if (c.endStatus >= 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.endStatus) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.endSignal) << status;
    }
  }
}

} // namespace

// Running a child process for the tests and the benchmarks, the one way:
// a built executable as a user would start it (arguments, environment,
// working directory), or a piece of code in a forked child; its standard
// output on a pipe or a pseudo-terminal, or into files; bounded in time.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

enum class Stdout { Pipe, Terminal };

struct ProgramRun {
  std::string out;       // standard output, byte for byte (with a terminal: all it showed)
  std::string err;       // standard error
  int status = -1;       // exit status, or -1 when ended by a signal
  int signal = 0;        // the signal that ended it, or 0
  int waitStatus = 0;    // as waitpid gives it
  bool started = false;  // false: it could not be started at all
  bool timedOut = false; // killed (SIGKILL) when its time ran out
  double userSeconds = 0;
  double systemSeconds = 0;
  double wallSeconds = 0;
  long maxRssKiB = 0;
};

struct ProgramCall {
  std::string program = {};                                  // path of the executable
  std::vector<std::string> args = {};                        // after the program name
  std::vector<std::pair<std::string, std::string>> env = {}; // added to a clean environment
  std::string cwd = {};                                      // empty: the current one
  double timeoutSeconds = 60;                                // killed (SIGKILL) after this
  // Runs in the child in place of a program (`program` empty); the child
  // ends with status 0 when it returns. It keeps the caller's environment.
  std::function<void()> body = {};
  Stdout where = Stdout::Pipe; // a terminal takes standard error as well
  // Non-empty: that stream goes into this file instead of into `out`/`err`.
  std::string stdoutPath = {};
  std::string stderrPath = {};
  // 0 or more: standard error is this descriptor of the caller's (a pipe
  // whose reading end the test holds), stderrPath left empty.
  int stderrFd = -1;
  // Sends SIGINT once standard output contains this text.
  std::string interruptAfter = {};
  // When 0 or more: sends SIGINT this many seconds after the start, and
  // reads none of the child's output before then, so that a child that
  // writes more than its pipe or terminal holds is stuck in that write, as
  // on a terminal that stalls.
  double interruptAfterSeconds = -1;
  // Runs in the child just before the program starts (limits, identity);
  // the child ends with status 125 when it returns false.
  std::function<bool()> beforeStart = {};
};

// Starts the child with only PATH, HOME and the given variables in its
// environment (no LWCLK_SIM_* from the caller leaks in), standard input
// from /dev/null (or the terminal), SIGINT at its default and no signal
// blocked, and waits for it.
ProgramRun RunProgram(const ProgramCall &call);

// Runs `body` in a forked child whose standard output is `where`.
ProgramRun RunInChild(Stdout where, const std::function<void()> &body);

// Starts the child as above without waiting; its output goes to the files
// named, or to /dev/null. For a test that ends the child itself.
pid_t StartProgram(const ProgramCall &call);

// Waits for a child of StartProgram; the status as waitpid gives it.
int WaitProgram(pid_t pid);

// "exit 1", "signal 11", "killed after budget", "not started".
std::string DescribeEnd(const ProgramRun &run);

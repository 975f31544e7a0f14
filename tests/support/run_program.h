// Running a built executable as a user would: arguments, environment,
// working directory and standard input given; its output and status back.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ProgramRun {
  std::string out; // standard output, byte for byte
  std::string err; // standard error
  int status = -1; // exit status, or -1 when ended by a signal
  int signal = 0;  // the signal that ended it, or 0
};

struct ProgramCall {
  std::string program;                                  // path of the executable
  std::vector<std::string> args;                        // after the program name
  std::vector<std::pair<std::string, std::string>> env; // added to a clean environment
  std::string cwd;                                      // empty: the current one
  double timeoutSeconds = 60;                           // killed (SIGKILL) after this
};

// Starts the program with only PATH, HOME and the given variables in its
// environment (no LWCLK_SIM_* from the caller leaks in) and waits for it.
ProgramRun RunProgram(const ProgramCall &call);

// A fresh empty directory under the system's temporary directory.
std::string MakeTempDir();

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &bytes);

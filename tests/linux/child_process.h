// Runs code or a program in a child process whose standard output is a pipe
// or a pseudo-terminal, and collects what it writes and how it ended.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct ChildOutcome {
  int status = 0;     // as waitpid gives it
  std::string output; // everything written to standard output
  bool timedOut = false;
};

enum class Stdout { Pipe, Terminal };

// Runs `body` in a child; the child ends with status 0 when `body` returns.
ChildOutcome RunInChild(Stdout where, const std::function<void()> &body);

// Runs `program` with `args`. When `interruptAfter` is not empty, sends
// SIGINT to the child once its output contains that text.
ChildOutcome RunProgram(Stdout where, const std::string &program,
                        const std::vector<std::string> &args,
                        const std::string &interruptAfter = "");

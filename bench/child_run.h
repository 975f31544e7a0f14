// Runs a program as a child process with an environment of its own, under
// a wall-clock budget, and collects how it ended and what it cost.
#pragma once

#include <string>
#include <vector>

struct ChildResult {
  bool started = false;
  bool killed = false; // the budget ran out and the child was killed
  int status = 0;      // as wait4 gives it
  double userSeconds = 0;
  double systemSeconds = 0;
  double wallSeconds = 0;
  long maxRssKiB = 0;
};

struct ChildCommand {
  std::string program;
  std::vector<std::string> args;        // without argv[0]
  std::vector<std::string> environment; // the child's whole environment
  std::string stdoutPath = "/dev/null";
  std::string stderrPath = "/dev/null";
  double budgetSeconds = 10;
};

ChildResult RunChild(const ChildCommand &command);

// "exit 1", "signal 11", "killed after budget".
std::string DescribeEnd(const ChildResult &result);

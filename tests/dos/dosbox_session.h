// One run of DOSBox, headless: a fresh directory mounted as C:, a batch of
// DOS command lines run there (each one's standard output into a file of
// its own, its errorlevel noted), and DOSBox ended by the batch itself.
#pragma once

#include <string>
#include <vector>

// Why the DOS tests cannot run here ("" when they can): no DOSBox, or no
// DOS build. Under LWCLK_CI a missing tool is a failure, not a skip.
std::string DosTestsUnavailable();

// Paths of the DOS executables that the build wrote.
std::string DosExecutable(const std::string &name); // "LWCLK.EXE", "SETATTR.EXE", ...

struct DosCommand {
  std::string line;    // as typed at the DOS prompt, without redirection
  bool capture = true; // its standard output to a file (false: to the screen)
};

struct DosOutcome {
  std::vector<std::string> out; // standard output of each command, byte for byte (or "")
  std::vector<int> errorlevel;  // of each command: 0 to 3, 4 for 4 or more, -1 unknown
  bool finished = false;        // the batch reached its end
  std::string log;              // DOSBox's own output, for a failure message
};

class DosBoxSession {
public:
  DosBoxSession();
  ~DosBoxSession();

  // The host directory that DOS sees as C:\.
  const std::string &Drive() const { return drive_; }

  // Copies a host file into C:\ under `dosName`.
  void Copy(const std::string &hostPath, const std::string &dosName) const;

  // Takes the host file's write permission away. DOSBox 0.74 ignores the
  // DOS read-only attribute (int 21h 4301h succeeds and changes nothing),
  // but it refuses to open a host file for writing that the host refuses
  // it; so DOSBox then runs as an unprivileged user when the test is root.
  void MakeReadOnly(const std::string &dosName);

  // COM1 as a nullmodem that connects to 127.0.0.1:port (0: no COM1).
  void ConnectSerial(int port) { serialPort_ = port; }

  // Runs DOSBox on the commands, in C:\; killed after `timeoutSeconds`.
  DosOutcome Run(const std::vector<DosCommand> &commands, double timeoutSeconds = 60) const;

private:
  std::string root_;
  std::string drive_;
  int serialPort_ = 0;
  bool unprivileged_ = false;
};

// DOSBox's own output and each command's output and errorlevel, for a
// failure message.
std::string Describe(const DosOutcome &outcome);

// Every "\n" as "\r\n", as DOS text mode writes it.
std::string Crlf(const std::string &text);

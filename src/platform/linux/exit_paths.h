// Clean-up shared by the ways the process can end early: the Ctrl-Break
// handler, a terminating signal with no handler of the program's, and a
// port that cannot be read. They run inside signal handlers. They touch only
// volatile sig_atomic_t flags and lock-free atomics and make plain system
// calls: write(2), fsync(2) and tcsetattr are async-signal-safe by POSIX;
// sched_setscheduler and munlockall are not on that list, but on Linux their
// C library functions only make the system call (no lock, no allocation,
// errno aside), which a handler may do.
#pragma once

#include <csignal>
#include <string>

// Writes the "show cursor" sequence when this program hid the cursor.
void RestoreCursorForExit();

// Ends an open critical section: the scheduling policy, its priority and the
// memory lock go back to what they were before it began.
void EndWinCriticalForExit();

// Finishes the recording of the line and gives the receiver's tty its
// settings back.
void CloseReceiverForExit();

// Makes Ctrl-C, Ctrl-\, SIGTERM and SIGHUP, where they still have their
// default action, first run the clean-up above and then end the process by
// that signal all the same. InstallBreakHandler later takes SIGINT over.
// While one of their handlers runs, the others wait (and then find the
// process gone): no clean-up runs inside another.
void CleanUpOnTerminatingSignals();

// Those four signals.
sigset_t TerminationSignals();

// Ends the run with status 1 after "Error: <what>" on a line of its own,
// with the clean-up above: for what the machine refuses in the middle of an
// attempt (the port, the tick timer). Not for a signal handler.
[[noreturn]] void EndWithError(const std::string &what);

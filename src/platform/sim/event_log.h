// The simulated PC's event log: one line "<virtual µs> <event> <arguments>"
// per event, each written with one write(2) so that it survives _exit and
// a fatal signal.
#pragma once

#include <cstdint>
#include <string>

// Creates (or truncates) the log; closes a previous one. An empty path
// means no log. Returns "" or the fault.
std::string OpenEventLog(const std::string &path);

// Writes one line when a log is open.
void LogEvent(std::int64_t now, const char *format, ...) __attribute__((format(printf, 2, 3)));

// A clock request or its refusal: to the log when there is one, else to
// stderr as "sim: <text>", so that a person sees what would have been set.
void ReportClockEvent(std::int64_t now, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

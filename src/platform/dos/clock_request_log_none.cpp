/*
 * Answers false and drops each request without any output.
 */
#include "platform/dos/clock_request_log.h"

bool ClockRequestsLogged() {
  return false;
}

void LogClockRequest(const char *, bool, const char *) {}

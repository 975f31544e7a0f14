// lwclkd's helper threads (the modem line's wait, the log's writer) take no
// signal: SIGTERM, SIGINT and SIGHUP land on the main thread, whose waits
// they end at once, and a SIGPIPE that a helper's write raises stays
// pending in the helper, whose write then fails with EPIPE. The mask is set
// before the thread exists, so that no signal can land in it before it
// could block them itself.
#pragma once

#include <csignal>
#include <pthread.h>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

// Starts `body` on a detached thread with every signal blocked. "" or why
// no thread could be made.
template <class Body> std::string StartQuietThread(Body &&body) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  std::string refused;
  try {
    std::thread(std::forward<Body>(body)).detach();
  } catch (const std::system_error &e) {
    refused = e.what();
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return refused;
}

// The critical-section flag as the Ctrl-Break handler sees it: from a
// signal handler, which may read it at any moment of the main flow.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <type_traits>

#include "decode/receiver_line.h"
#include "platform/sim/sim_hooks.h"

namespace {

// What a signal handler may read and write: a lock-free atomic, or
// volatile std::sig_atomic_t.
template <class T> constexpr bool kHandlerMayUse = std::is_same_v<T, volatile std::sig_atomic_t>;
template <class T>
constexpr bool kHandlerMayUse<std::atomic<T>> = std::atomic<T>::is_always_lock_free;
static_assert(kHandlerMayUse<std::remove_reference_t<decltype(CritSectionActive)>>,
              "the Ctrl-Break handler reads CritSectionActive");

volatile std::sig_atomic_t seenInHandler = -1;
void LookAtTheFlag(int) {
  seenInHandler = CritSectionActive != 0 ? 1 : 0;
}

TEST(CritSectionActive, AHandlerSeesTheSectionOpenAndClosed) {
  ASSERT_EQ(SimReset(SimSettings{}), "");
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = LookAtTheFlag;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  BeginCriticalSection();
  raise(SIGUSR1);
  EXPECT_EQ(seenInHandler, 1);
  EndCriticalSection();
  raise(SIGUSR1);
  EXPECT_EQ(seenInHandler, 0);
  sigaction(SIGUSR1, &previous, nullptr);
}

} // namespace

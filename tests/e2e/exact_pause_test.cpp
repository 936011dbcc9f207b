// The pauses off Windows, as the real platform layer makes them: the 1 ms
// pause the protocol counts its waits in never ends early, even with signals
// waking the thread, and the timer slack is at its least only between
// timeBeginPeriod and timeEndPeriod.
#include <pthread.h>
#include <signal.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void Woken(int) {}

TEST(ExactPause, TimerSlackIsLeastOnlyWhileThePeriodIsSet) {
#if defined(__linux__)
  const int before = prctl(PR_GET_TIMERSLACK);
  ASSERT_GT(before, 1);
  timeBeginPeriod(1);
  EXPECT_EQ(prctl(PR_GET_TIMERSLACK), 1);
  timeEndPeriod(1);
  EXPECT_EQ(prctl(PR_GET_TIMERSLACK), before);
#else
  GTEST_SKIP() << "timer slack is Linux's";
#endif
}

// A signal every 100 us, as a busy process may get them, interrupts nearly
// every pause; none may come out shorter than asked.
TEST(ExactPause, NeverEndsEarlyWhenSignalsWakeTheThread) {
  struct sigaction wake {};
  wake.sa_handler = Woken;  // no SA_RESTART: the pause is interrupted
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &wake, &previous), 0);
  const pthread_t pausing = pthread_self();
  std::atomic<bool> done{false};
  std::thread waker([&] {
    while (!done.load()) {
      pthread_kill(pausing, SIGUSR1);
      std::this_thread::sleep_for(100us);
    }
  });

  auto shortest = Clock::duration::max();
  for (int i = 0; i < 200; ++i) {
    const auto start = Clock::now();
    Sleep(1);
    shortest = std::min(shortest, Clock::now() - start);
  }
  const auto start = Clock::now();
  Sleep(20);
  const auto longer = Clock::now() - start;

  done.store(true);
  waker.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_GE(shortest, 1ms);
  EXPECT_GE(longer, 20ms);
}

}  // namespace

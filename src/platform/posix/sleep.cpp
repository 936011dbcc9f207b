// Pauses and timer requests off Windows.
#include <time.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/platform.h"

namespace {

// Replies stored so far, as the input side tells them; a pause ends when the
// count moves past what it was at the pause's start.
std::mutex g_replyMutex;
std::condition_variable g_replyCame;
unsigned g_repliesStored = 0;

constexpr long kNanosecondsPerSecond = 1000000000L;

timespec Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

// To a deadline on the monotonic clock: a signal that wakes the thread early
// never makes the pause shorter, however often it comes.
void Sleep(DWORD milliseconds) {
  timespec until = Now();
  until.tv_sec += static_cast<time_t>(milliseconds / 1000);
  until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (until.tv_nsec >= kNanosecondsPerSecond) {
    until.tv_sec += 1;
    until.tv_nsec -= kNanosecondsPerSecond;
  }
  for (timespec now = Now(); Before(now, until); now = Now()) {
    timespec left{until.tv_sec - now.tv_sec, until.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
      left.tv_sec -= 1;
      left.tv_nsec += kNanosecondsPerSecond;
    }
    nanosleep(&left, nullptr);
  }
}

// To its deadline on the monotonic clock, like Sleep, unless a reply comes
// first: a reply stored before the pause began ends nothing (the wait has
// looked for it already), so a poll is never cut short with nothing there.
// steady_clock is CLOCK_MONOTONIC, as MonotonicMicroseconds reads it.
void PauseForReplyUntil(std::uint64_t until) {
  const std::chrono::steady_clock::time_point deadline{std::chrono::microseconds(until)};
  std::unique_lock<std::mutex> lock(g_replyMutex);
  const unsigned seen = g_repliesStored;
  g_replyCame.wait_until(lock, deadline, [seen] { return g_repliesStored != seen; });
}

void PauseForReply(DWORD milliseconds) {
  PauseForReplyUntil(MonotonicMicroseconds() + 1000ull * milliseconds);
}

std::uint64_t MonotonicMicroseconds() {
  const timespec now = Now();
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// An absolute deadline: the sleep wakes no later for having been interrupted.
void PauseUntil(std::uint64_t until) {
  const timespec deadline{static_cast<time_t>(until / 1000000u), static_cast<long>(until % 1000000u) * 1000L};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
  }
}

void WakeReplyPause() {
  {
    std::lock_guard<std::mutex> lock(g_replyMutex);
    ++g_repliesStored;
  }
  g_replyCame.notify_all();
}

// The counterpart of Windows' timer period: Linux lets a pause run late by
// the calling thread's timer slack (50 us by default) to batch wake-ups, a
// tenth of a second more on a full kit's thousands of 1 ms pauses. At its
// least while the updater runs; 0 gives the thread back its default.
MMRESULT timeBeginPeriod(UINT) {
#if defined(__linux__)
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
  return MMSYSERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT) {
#if defined(__linux__)
  prctl(PR_SET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
#endif
  return MMSYSERR_NOERROR;
}

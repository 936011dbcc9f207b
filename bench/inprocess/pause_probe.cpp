// How long the updater's 1 ms pause lasts here: the product's own Sleep(1),
// after the timeBeginPeriod(1) the updater makes at its start, and beside it
// a plain 1 ms nanosleep with the thread's timer slack as the process found
// it and with the least slack. Every chunk of a record is followed by one such pause, so what they
// last beyond 1 ms is most of a transfer's time above the protocol's floor.
//
//   korvanel-bench-pause [COUNT]
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"

namespace {

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

template <typename Pause>
void Measure(const char* name, int count, Pause pause) {
  std::vector<double> lasted;
  for (int i = 0; i < count; ++i) {
    const double start = NowMs();
    pause();
    lasted.push_back(NowMs() - start);
  }
  std::sort(lasted.begin(), lasted.end());
  double sum = 0;
  for (double d : lasted) sum += d;
  std::printf("%s_mean_ms=%.4f\n%s_min_ms=%.4f\n%s_max_ms=%.4f\n", name, sum / count, name, lasted.front(),
              name, lasted.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const long slackAtStart = prctl(PR_GET_TIMERSLACK);
  Measure("nanosleep", count, [] {
    timespec one{0, 1000000};
    nanosleep(&one, nullptr);
  });
  // What the least slack would give, for comparison; then back as it was.
  prctl(PR_SET_TIMERSLACK, 1);
  Measure("nanosleep_least_slack", count, [] {
    timespec one{0, 1000000};
    nanosleep(&one, nullptr);
  });
  prctl(PR_SET_TIMERSLACK, slackAtStart);
  timeBeginPeriod(1);
  std::printf("timer_slack_ns_at_start=%ld\ntimer_slack_ns_after_timeBeginPeriod=%d\n", slackAtStart,
              prctl(PR_GET_TIMERSLACK));
  Measure("sleep1", count, [] { Sleep(1); });
  timeEndPeriod(1);
  return 0;
}

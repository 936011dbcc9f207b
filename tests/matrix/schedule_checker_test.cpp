// The schedule checker: every schedule of the fault model at small scope,
// each a real update in-process.
//   KORVANEL_CHECKER_BOUND   small (default; sanitized under a sanitizer), medium or full
//   KORVANEL_CHECKER_SHARD   k/n: this process walks shard k of n
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "matrix/schedule_checker.h"

namespace {

TEST(ScheduleChecker, NoScheduleOfTheModelEndsInAFalseSuccessOrRunsPastItsWaits) {
  const char* bound = std::getenv("KORVANEL_CHECKER_BOUND");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Ten times slower or more under a sanitizer: the small kits with two
  // faults, every kind of fault still among them.
  const char* usual = "sanitized";
#else
  const char* usual = "small";
#endif
  const std::string name = bound != nullptr && *bound != '\0' ? bound : usual;
  unsigned shard = 0, shards = 1;
  if (const char* text = std::getenv("KORVANEL_CHECKER_SHARD"); text != nullptr && *text != '\0') {
    ASSERT_EQ(std::sscanf(text, "%u/%u", &shard, &shards), 2) << "KORVANEL_CHECKER_SHARD is k/n";
    ASSERT_LT(shard, shards);
  }
  const auto start = std::chrono::steady_clock::now();
  checker::Bound chosen = name == "full"     ? checker::FullBound()
                          : name == "medium" ? checker::MediumBound()
                                             : checker::SmallBound();
  if (name == "sanitized") chosen.faults = 2;
  const checker::Tally t = checker::Check(chosen, shard, shards);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "schedule checker, %s bound, shard %u of %u: %llu schedules (%llu inside the model), %llu ended in "
      "success, "
      "%llu in a failure; %llu false successes, %llu past the waits; %.1f s\n",
      name.c_str(), shard, shards, static_cast<unsigned long long>(t.schedules),
      static_cast<unsigned long long>(t.insideModel), static_cast<unsigned long long>(t.successes),
      static_cast<unsigned long long>(t.failures), static_cast<unsigned long long>(t.falseSuccesses),
      static_cast<unsigned long long>(t.pastWaits), seconds);
  for (const std::string& row : t.shapes) std::printf("counterexample:\n%s", row.c_str());
  EXPECT_GT(t.schedules, 0u);
  EXPECT_EQ(t.falseSuccesses, 0u) << "the first, as a row of the fault matrix:\n" << t.firstCounterexample;
  EXPECT_EQ(t.pastWaits, 0u) << "the first:\n" << t.firstCounterexample;
}

}  // namespace

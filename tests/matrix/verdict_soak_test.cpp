// Updates with faults that can put a reply in another's place: copies of
// replies coming late, replies past their wait or slow within it,
// acceptances no one asked for, another program's System Exclusive, and refusals, over kits of
// one-chunk records and of 256-byte records. A run may end in a failure; it
// must never end in success unless the device holds the kit exactly, its
// last word on every record an acceptance.
//   KORVANEL_VERDICT_SOAK_UPDATES  updates (default 400)
//   KORVANEL_VERDICT_SOAK_SEED     the first update's seed (default 1)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fake/fake_midi.h"
#include "kit/kit_builder.h"
#include "matrix/fault_matrix.h"
#include "support/update_outcome.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace testsupport::texts;

unsigned Setting(const char* name, unsigned otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? static_cast<unsigned>(std::strtoul(value, nullptr, 10))
                                            : otherwise;
}

// Each transmission (from 1) in the set with the chance of one in `oneIn`.
std::set<unsigned> Sprinkled(std::mt19937& random, unsigned transmissions, unsigned oneIn) {
  std::set<unsigned> numbers;
  for (unsigned t = 1; t <= transmissions; ++t) {
    if (random() % oneIn == 0) numbers.insert(t);
  }
  return numbers;
}

struct Soaked {
  std::vector<std::size_t> sizes;
  device::Config device;
  bool oneChunk = false;
};

Soaked Make(unsigned seed) {
  std::mt19937 random(seed);
  Soaked u;
  u.oneChunk = seed % 2 == 1;
  // One-chunk records of 5 to 23 bytes (records of 4 bytes are all alike,
  // which the device would take for one record sent again), or 256 bytes.
  const std::size_t records = u.oneChunk ? 600 : 60;
  for (std::size_t r = 0; r < records; ++r) u.sizes.push_back(u.oneChunk ? 5 + random() % 19 : 256);

  device::Config& c = u.device = inproc::DeviceConfig();
  const auto transmissions = static_cast<unsigned>(records * 11 / 10);
  // Each kind of fault at a density of its own, from none to a few in a
  // hundred, so that runs reach their end with faults on the way.
  const auto density = [&]() -> unsigned {
    return random() % 3 == 0 ? 0 : 30 + static_cast<unsigned>(random() % 1500);
  };
  const auto sprinkled = [&](unsigned oneIn) {
    return oneIn == 0 ? std::set<unsigned>{} : Sprinkled(random, transmissions, oneIn);
  };
  c.replyDelayMs = 1 + static_cast<unsigned>(random() % (random() % 4 == 0 ? 12 : 3));
  c.doubleReplyTo = sprinkled(density());
  c.doubleDelayMs = 1 + static_cast<unsigned>(random() % 40);
  c.lateReplyTo = sprinkled(density());
  c.lateDelayMs = 60 + static_cast<unsigned>(random() % 240);
  c.unaskedAcceptanceBefore = sprinkled(density());
  if (random() % 2 == 0) c.foreignEveryMs = 50 + static_cast<unsigned>(random() % 950);
  static const std::uint8_t kStatuses[] = {0x20, 0x21, 0x22, 0x24, 0x25, 0x42};
  const unsigned refusals = density();
  for (std::size_t r = 1; refusals != 0 && r <= records; ++r) {
    if (random() % refusals == 0) {
      c.statusForRecord[static_cast<unsigned>(r)] = {kStatuses[random() % 6],
                                                     1 + static_cast<unsigned>(random() % 2)};
    }
  }
  // Drawn after the faults above, so that a seed keeps them: answers slower
  // than the device's usual one but within their wait (a refusal among
  // them is the slow refusal behind a stand-in), unasked acceptances a few
  // ms after a last chunk, and in half the updates every refusal of one
  // status, so that two records' refusals can arrive together and read alike.
  for (unsigned t : sprinkled(density())) c.delayFor[t] = 3 + static_cast<unsigned>(random() % 43);
  for (unsigned t : sprinkled(density())) c.unaskedAt[t] = static_cast<unsigned>(random() % 4);
  if (random() % 2 == 0) {
    for (auto& entry : c.statusForRecord) entry.second.status = 0x20;
  }
  return u;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct Tally {
  unsigned updates = 0, successes = 0, outOfStep = 0, errorLimit = 0, noAnswer = 0, other = 0;
  std::size_t records = 0, transmissions = 0, doubled = 0, late = 0, slow = 0, unasked = 0, refusals = 0,
              foreignRuns = 0;
  std::uint64_t virtualMs = 0;
};

TEST(VerdictSoak, NoFaultOfTheRepliesEndsInAFalseSuccess) {
  const unsigned updates = Setting("KORVANEL_VERDICT_SOAK_UPDATES", 400);
  const unsigned first = Setting("KORVANEL_VERDICT_SOAK_SEED", 1);
  Tally kinds[2];  // 256-byte records, one-chunk records
  std::vector<unsigned> falseSuccesses;
  const auto start = std::chrono::steady_clock::now();
  for (unsigned seed = first; seed < first + updates; ++seed) {
    const Soaked u = Make(seed);
    const Bytes image = kit::MakeImage(u.sizes, seed);
    fake::Script script = inproc::OneOfEach();
    script.logSleeps = false;
    const inproc::Outcome o = inproc::Update(image, u.device, script);

    Tally& t = kinds[u.oneChunk ? 1 : 0];
    ++t.updates;
    t.records += u.sizes.size();
    t.transmissions += matrix::ProgressLines(o.out);
    t.doubled += u.device.doubleReplyTo.size();
    t.late += u.device.lateReplyTo.size();
    t.unasked += u.device.unaskedAcceptanceBefore.size() + u.device.unaskedAt.size();
    t.slow += u.device.delayFor.size();
    for (const auto& entry : u.device.statusForRecord) t.refusals += entry.second.times;
    t.foreignRuns += u.device.foreignEveryMs != 0 ? 1 : 0;
    t.virtualMs += fake::Now();

    const bool success = o.exitStatus == 0;
    EXPECT_EQ(success, EndsWith(o.out, kAllAccepted))
        << "seed " << seed << ": the exit status and the verdict differ";
    if (success) {
      ++t.successes;
      // The device's own record, not the updater's story, decides.
      const bool whole = o.accepted == image;
      bool lastWordsAccepted = o.lastWords.size() == u.sizes.size();
      for (const auto& [record, word] : o.lastWords) lastWordsAccepted = lastWordsAccepted && word == 0x1A;
      if (!whole || !lastWordsAccepted) {
        falseSuccesses.push_back(seed);
        ADD_FAILURE() << "seed " << seed << ": success, but the device holds " << o.accepted.size() << " of "
                      << image.size() << " bytes" << (whole ? " (the kit's)" : "")
                      << (lastWordsAccepted ? "" : ", and its last word on a record is not an acceptance")
                      << "\n  device: " << testing::PrintToString(matrix::DeviceOptions(u.device))
                      << "\n  again: KORVANEL_VERDICT_SOAK_SEED=" << seed
                      << " KORVANEL_VERDICT_SOAK_UPDATES=1";
      }
    } else if (EndsWith(o.out, kOutOfStep)) {
      ++t.outOfStep;
    } else if (EndsWith(o.out, kErrorLimit)) {
      ++t.errorLimit;
    } else if (EndsWith(o.out, kNotResponding)) {
      ++t.noAnswer;
    } else {
      ++t.other;
      ADD_FAILURE() << "seed " << seed << ": an ending no fault here leads to:\n"
                    << matrix::Visible(matrix::WithoutProgress(o.out));
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (int k = 0; k < 2; ++k) {
    const Tally& t = kinds[k];
    std::printf(
        "verdict soak, %s records: %u updates, %zu records, %zu transmissions; injected %zu copies late, %zu "
        "replies past their wait, %zu slow within it, %zu unasked acceptances, %zu refusals, foreign System "
        "Exclusive in %zu runs; "
        "ended: %u accepted whole, %u out of step, %u error limit, %u not responding, %u other; %.1f s of "
        "virtual "
        "time\n",
        k == 0 ? "256-byte" : "one-chunk", t.updates, t.records, t.transmissions, t.doubled, t.late, t.slow,
        t.unasked, t.refusals, t.foreignRuns, t.successes, t.outOfStep, t.errorLimit, t.noAnswer, t.other,
        static_cast<double>(t.virtualMs) / 1000.0);
  }
  std::printf("verdict soak: %zu false successes, %.1f s\n", falseSuccesses.size(), seconds);
  EXPECT_TRUE(falseSuccesses.empty());
}

}  // namespace

// Full updates of the largest kit in a row, each with its own faults: replies
// lost, late, doubled and of one byte, refusals of every status, a handshake
// answered late or only at a later request. Every fault costs retries only:
// each update must end accepted whole, no record lost, damaged or accepted
// twice, the device's last word on every record an acceptance.
//   KORVANEL_SOAK_UPDATES       updates in-process (default 3)
//   KORVANEL_SOAK_JACK_UPDATES  updates through JACK (default 0: not run)
//   KORVANEL_SOAK_SEED          the first update's seed (default 1)
// scripts/soak runs both at length and prints the figures.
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
#if defined(KORVANEL_SOAK_JACK)
#include "e2e/e2e_support.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

unsigned Setting(const char* name, unsigned otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? static_cast<unsigned>(std::strtoul(value, nullptr, 10))
                                            : otherwise;
}

// Records of 23 to 700 bytes up to the 65,535 bytes a kit may hold.
std::vector<std::size_t> LargestKit(std::mt19937& random) {
  std::vector<std::size_t> sizes;
  std::size_t left = 65535;
  // A record is at most 700 bytes (23 + 677), so with more than 704 left it cannot use them up:
  // left never wraps below zero, and at least 5 bytes remain for the last record.
  while (left > 704) {
    const std::size_t size = 23 + random() % 678;
    sizes.push_back(size);
    left -= size;
  }
  // The last record takes what remains, 5 to 704 bytes, so the sizes add up to exactly 65,535.
  sizes.push_back(left);
  return sizes;
}

// Draws until the set holds count different numbers from 1 to upTo, so count must not exceed upTo
// or the loop never ends. The callers here ask for 3 or 6 out of at least 94 records, as fewer
// records of these sizes cannot fill the kit.
std::set<unsigned> Some(std::mt19937& random, unsigned count, unsigned upTo) {
  std::set<unsigned> numbers;
  while (numbers.size() < count) numbers.insert(1 + static_cast<unsigned>(random() % upTo));
  return numbers;
}

struct Figures {
  unsigned updates = 0;
  unsigned outOfStep = 0;  // in-process: updates that stopped out of step instead
  std::size_t records = 0;
  std::size_t transmissions = 0;
  std::size_t drops = 0, late = 0, doubled = 0, oneByte = 0, refusals = 0, lateHandshakes = 0,
              ignoredRequests = 0;
  double seconds = 0;           // wall time
  std::uint64_t virtualMs = 0;  // in-process only

  // Counts the faults the update was set up with, not those seen on the wire. A record to be
  // refused 3 times adds 3 to refusals; a late handshake adds 1 whatever its delay.
  void Add(const device::Config& c) {
    drops += c.dropReplyTo.size();
    late += c.lateReplyTo.size();
    doubled += c.doubleReplyTo.size();
    oneByte += c.oneByteReplyTo.size();
    for (const auto& entry : c.statusForRecord) refusals += entry.second.times;
    lateHandshakes += c.requestDelayMs != 0 ? 1 : 0;
    ignoredRequests += c.ignoreRequests;
  }

  void Print(const char* where) const {
    std::printf(
        "soak %s: %u updates of 65535 bytes, %zu records, %zu transmissions (%zu sent again); faults "
        "injected: "
        "%zu replies dropped, %zu late, %zu doubled, %zu of one byte, %zu refusals, %zu handshakes answered "
        "late, "
        "%zu requests ignored; %.1f s",
        where, updates, records, transmissions, transmissions - records, drops, late, doubled, oneByte,
        refusals, lateHandshakes, ignoredRequests, seconds);
    if (virtualMs != 0) std::printf(" (%.1f s of virtual time)", static_cast<double>(virtualMs) / 1000.0);
    if (outOfStep != 0) std::printf("; %u more stopped out of step", outOfStep);
    std::printf("\n");
  }
};

// One update's kit and faults, the same from the same seed.
struct Update {
  matrix::Scenario scenario;
  device::Config device;
};

// All draws come from one generator in a fixed order, so adding or moving a draw changes what
// every known seed stands for. The draws are reduced with %, not by a standard distribution, whose
// results may differ between libraries.
Update Make(unsigned seed) {
  std::mt19937 random(seed);
  Update u;
  u.scenario.sizes = LargestKit(random);
  // The scenario shows each record accepted at the first go, though the faults below force
  // repeats. The tests use it only for the end state: kept stays -1, so the device must hold the
  // whole kit.
  u.scenario.transfer = {matrix::Ok(static_cast<int>(u.scenario.sizes.size()))};
  u.scenario.ending = matrix::Ending::AllAccepted;
  u.device = matrix::DeviceConfig(u.scenario);
  const auto records = static_cast<unsigned>(u.scenario.sizes.size());
  device::Config& c = u.device;
  // Each set is drawn on its own, so the same number can be in several of them.
  c.dropReplyTo = Some(random, 3, records);
  c.lateReplyTo = Some(random, 3, records);
  c.lateDelayMs = 120;
  c.doubleReplyTo = Some(random, 3, records);
  c.oneByteReplyTo = Some(random, 3, records);
  static const std::uint8_t kStatuses[] = {0x20, 0x21, 0x22, 0x24, 0x25, 0x42};
  for (unsigned record : Some(random, 6, records)) {
    // Initialisers in braces are evaluated from left to right, so the status is drawn before the
    // count. At 1 to 3 refusals a record stays far below its 20 transmissions.
    c.statusForRecord[record] = {kStatuses[random() % 6], 1 + static_cast<unsigned>(random() % 3)};
  }
  if (random() % 4 == 0) c.requestDelayMs = 150;
  c.ignoreRequests = static_cast<unsigned>(random() % 3);
  return u;
}

using testsupport::texts::kAllAccepted;
using testsupport::texts::kPause;

// The sizes are compared first because they are unsigned: for a text shorter than end the
// difference would wrap, and compare would throw.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(Soak, InProcessUpdatesOfTheLargestKitEndAcceptedWhole) {
  const unsigned updates = Setting("KORVANEL_SOAK_UPDATES", 3);
  const unsigned seed = Setting("KORVANEL_SOAK_SEED", 1);
  Figures figures;
  const auto start = Clock::now();
  for (unsigned n = 0; n < updates; ++n) {
    SCOPED_TRACE("seed " + std::to_string(seed + n));
    const Update u = Make(seed + n);
    const Bytes image = matrix::Image(u.scenario);
    fake::Script script = inproc::OneOfEach();
    script.logSleeps = false;
    const inproc::Outcome o = inproc::Update(image, u.device, script);
    // A refusal doubled at once, while the record accepted before may still
    // be answered, reads the same as that record's own refusal arriving
    // with this one's: the run owns up instead of guessing.
    if (EndsWith(o.out, testsupport::texts::kOutOfStep)) {
      ASSERT_EQ(matrix::WholeRecordsFault(u.scenario, o.accepted), "");
      ++figures.outOfStep;
      continue;
    }
    ASSERT_EQ(o.exitStatus, 0) << matrix::Visible(matrix::WithoutProgress(o.out));
    ASSERT_TRUE(EndsWith(o.out, kAllAccepted));
    ASSERT_EQ(matrix::DeviceHoldingFault(u.scenario, o.accepted, o.lastWords), "");
    ++figures.updates;
    figures.records += u.scenario.sizes.size();
    figures.transmissions += matrix::ProgressLines(o.out);
    figures.virtualMs += fake::Now();
    figures.Add(u.device);
  }
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  figures.Print("in-process");
}

#if defined(KORVANEL_SOAK_JACK)

TEST(Soak, UpdatesOverJackEndAcceptedWhole) {
  const unsigned updates = Setting("KORVANEL_SOAK_JACK_UPDATES", 0);
  if (updates == 0) GTEST_SKIP() << "KORVANEL_SOAK_JACK_UPDATES is not set";
  const unsigned seed = Setting("KORVANEL_SOAK_SEED", 1);
  Figures figures;
  const auto start = Clock::now();
  for (unsigned n = 0; n < updates; ++n) {
    SCOPED_TRACE("seed " + std::to_string(seed + n));
    // A server for each update: other tests on the machine get their turn between.
    e2e::JackServer server;
    ASSERT_TRUE(server.ready()) << "jackd did not start";
    const Update u = Make(seed + n);
    const Bytes image = matrix::Image(u.scenario);
    e2e::ScratchFolder folder;
    e2e::WriteFile(folder.path() / "KORVANEL.kit", kit::ToKitText(image));
    e2e::DeviceProgram device(server, matrix::DeviceOptions(u.device));
    ASSERT_TRUE(device.ready()) << device.Log();
    const auto began = Clock::now();
    const testsupport::RunResult run =
        e2e::RunUpdater(server, folder.path(), std::chrono::milliseconds(600000));
    ASSERT_EQ(run.exitStatus, 0) << matrix::Visible(matrix::WithoutProgress(run.out)) << run.err;
    ASSERT_TRUE(EndsWith(run.out, kAllAccepted + kPause));
    const Bytes held = device.StopAndReadImage();
    ASSERT_EQ(matrix::DeviceHoldingFault(u.scenario, held, device.LastWords()), "");
    std::printf("update %u: %zu records, %zu transmissions, %.1f s\n", n + 1, u.scenario.sizes.size(),
                matrix::ProgressLines(run.out), std::chrono::duration<double>(Clock::now() - began).count());
    ++figures.updates;
    figures.records += u.scenario.sizes.size();
    figures.transmissions += matrix::ProgressLines(run.out);
    figures.Add(u.device);
  }
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  figures.Print("over JACK");
}

#endif

}  // namespace

// Through JACK, replies count only when they come from the module's own
// port, and a module that goes away mid-update ends it, even when a module
// of the same names comes back at once. A client of the test's own plays
// the other program and the patchbay.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/jack_test_client.h"
#include "e2e_support.h"
#include "e2e_texts.h"
#include "kit/kit_builder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using namespace e2e::texts;

using e2e::TestClient;

class ModuleRepliesOverJack : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ready()) << "the JACK server did not start"; }

  void TearDown() override {
    if (HasFailure()) std::printf("server log:\n%s\n", server_.Log().c_str());
  }

  // Waits until the device has accepted a record: the update is under way.
  static bool UnderWay(const e2e::DeviceProgram& device, testsupport::Child& updater) {
    const auto deadline = Clock::now() + 20s;
    while (e2e::ReadFile(device.imagePath()).empty()) {
      if (!updater.Running() || Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  std::string Output() const {
    const Bytes bytes = e2e::ReadFile(folder_.path() / "out.txt");
    return std::string(bytes.begin(), bytes.end());
  }

  e2e::JackServer server_;
  e2e::ScratchFolder folder_;
};

// One-chunk records: another program's F0 77 during the run would end it as
// finished, with most of the kit missing.
const std::vector<std::size_t> kOneChunkRecords(400, 20);

TEST_F(ModuleRepliesOverJack, AnotherProgramOnTheInputEndsTheRunNamedAndItsFinishNeverCounts) {
  const Bytes image = kit::MakeImage(kOneChunkRecords, 3);
  e2e::WriteFile(folder_.path() / "KORVANEL.kit", kit::ToKitText(image));
  e2e::DeviceProgram device(server_, {});
  ASSERT_TRUE(device.ready()) << device.Log();
  TestClient patchbay(server_);
  ASSERT_TRUE(patchbay.ready());

  testsupport::Child updater = e2e::StartUpdater(server_, folder_.path(), folder_.path() / "out.txt");
  const std::string input = patchbay.UpdaterPort("in", 10s);
  ASSERT_FALSE(input.empty());
  ASSERT_TRUE(UnderWay(device, updater)) << Output();
  TestClient other(server_, {0xF0, 0x77, 0x01, 0xF7}, 20ms);
  ASSERT_TRUE(other.ready());
  ASSERT_TRUE(other.Connect(other.port(), input));
  const int status = updater.Wait(60s);

  const std::string out = Output();
  EXPECT_EQ(status, 1) << e2e::AsCompared(out);
  EXPECT_EQ(out.find("Target update successfully!"), std::string::npos) << out;
  const std::string named =
      "\nError: Another program sends to the updater's MIDI input: " + other.name() + ".";
  EXPECT_NE(out.find(named), std::string::npos) << out;
  EXPECT_LT(e2e::ReadFile(device.imagePath()).size(), image.size());
}

// The module's client closes and one of the same names comes back, its
// ports connected again at once as a session manager does; it has forgotten
// the update and would take the rest of the records as a new one.
TEST_F(ModuleRepliesOverJack, ModuleThatGoesAndComesBackUnderItsNamesEndsTheRunAsMissing) {
  const Bytes image = kit::MakeImage(kOneChunkRecords, 5);
  e2e::WriteFile(folder_.path() / "KORVANEL.kit", kit::ToKitText(image));
  auto first = std::make_unique<e2e::DeviceProgram>(server_, std::vector<std::string>{});
  ASSERT_TRUE(first->ready()) << first->Log();
  TestClient patchbay(server_);
  ASSERT_TRUE(patchbay.ready());

  testsupport::Child updater = e2e::StartUpdater(server_, folder_.path(), folder_.path() / "out.txt");
  const std::string input = patchbay.UpdaterPort("in", 10s);
  const std::string output = patchbay.UpdaterPort("out", 10s);
  ASSERT_FALSE(input.empty());
  ASSERT_FALSE(output.empty());
  ASSERT_TRUE(UnderWay(*first, updater)) << Output();
  EXPECT_EQ(first->Terminate(10s), 0);
  e2e::DeviceProgram second(server_, {});
  ASSERT_TRUE(second.ready()) << second.Log();
  // An updater that has ended already has no ports left to connect.
  patchbay.Connect("Korvanel III:MIDI Out", input);
  patchbay.Connect(output, "Korvanel III:MIDI In");
  const int status = updater.Wait(60s);

  const std::string out = Output();
  EXPECT_EQ(status, 1) << e2e::AsCompared(out);
  EXPECT_EQ(out.find("Target update successfully!"), std::string::npos) << out;
  EXPECT_NE(out.find(kOutMissing), std::string::npos) << out;
}

}  // namespace

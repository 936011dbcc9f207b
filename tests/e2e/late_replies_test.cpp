// A device on a real JACK server that answers later than the updater's wait,
// as a module writing flash can. Success must stand only when the device's
// last word on every record was an acceptance and it holds the kit whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "e2e_texts.h"
#include "kit/kit_builder.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

using namespace e2e::texts;

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct Scenario {
  const char* name;
  std::vector<std::size_t> sizes;
  std::vector<std::string> deviceOptions;
  std::size_t crcMessages;
  bool everyRecordAtOnce = false;  // each record accepted at its first transmission
};

class LateRepliesOverJack : public testing::TestWithParam<Scenario> {};

TEST_P(LateRepliesOverJack, EndInATrustedSuccess) {
  const Scenario& s = GetParam();
  e2e::JackServer server;
  ASSERT_TRUE(server.ready()) << "jackd did not start";
  e2e::ScratchFolder folder;
  const Bytes image = kit::MakeImage(s.sizes, 21);
  e2e::WriteFile(folder.path() / "KORVANEL.kit", kit::ToKitText(image));
  e2e::DeviceProgram device(server, s.deviceOptions);
  ASSERT_TRUE(device.ready()) << device.Log();

  const testsupport::RunResult run = e2e::RunUpdater(server, folder.path(), 120000ms);
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  ASSERT_GE(run.out.size(), kAllAccepted.size() + kPause.size());
  EXPECT_EQ(run.out.substr(run.out.size() - kAllAccepted.size() - kPause.size()), kAllAccepted + kPause);
  EXPECT_EQ(Count(run.out, kCrcError), s.crcMessages);
  if (s.everyRecordAtOnce) {
    EXPECT_EQ(run.out,
              kHeader + ProgressText(s.sizes).AcceptedRecords(s.sizes.size()).text() + kAllAccepted + kPause);
  }

  EXPECT_EQ(device.StopAndReadImage(), image) << "the device holds the kit byte for byte";
  std::map<unsigned, std::uint8_t> expected;
  for (unsigned record = 1; record <= s.sizes.size(); ++record) expected[record] = 0x1A;
  EXPECT_EQ(device.LastWords(), expected) << "its last word on every record";
  if (HasFailure()) std::printf("device log:\n%s\njackd log:\n%s\n", device.Log().c_str(), server.Log().c_str());
}

const std::vector<std::size_t> kFiveSmall{60, 60, 60, 60, 60};

INSTANTIATE_TEST_SUITE_P(
    Timing, LateRepliesOverJack,
    testing::Values(
        Scenario{"EveryReplyAfter70ms_MiddleRecordRefusedOnce", kFiveSmall,
                 {"--reply-delay=70", "--record-status=3:0x20:1"}, 1},
        Scenario{"EveryReplyAfter150ms_LargeRecords_MiddleRecordRefusedOnce", {1000, 1200, 1000, 1500, 1000},
                 {"--reply-delay=150", "--record-status=3:0x20:1"}, 1},
        Scenario{"LateAcceptanceAtARecordBoundary_NextRecordRefused", kFiveSmall,
                 {"--late-delay=70", "--late=2,3,4", "--record-status=3:0x20:1"}, 1},
        Scenario{"LateAcceptanceThenRefusalOfTheRepeat", kFiveSmall,
                 {"--late-delay=70", "--late=2,3", "--status=3:0x20"}, 1},
        // The owed answer to the second request comes in the middle of the
        // transfer and must not count against a record.
        Scenario{"HandshakeAnsweredLate", std::vector<std::size_t>(40, 30),
                 {"--request-delay=150", "--reply-delay=5"}, 0, true}),
    [](const testing::TestParamInfo<Scenario>& param) { return std::string(param.param.name); });

}  // namespace

// Every wait for the device is the protocol's count of polls plus what the
// transport's own round trip takes: a device that answers within the time
// the protocol gives it is answered at the first try, however long the MIDI
// system carries the messages. The fake's transport adds 30 polls here,
// unless a case says otherwise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/kit_builder.h"
#include "support/update_outcome.h"

namespace {

using namespace inproc;

struct Case {
  const char* name;
  unsigned requestDelayMs;  // how long after the request its answer comes
  unsigned replyDelayMs;    // how long after a record's last chunk its answer comes
  std::uint16_t transportPolls = 30;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TransportPolls : public testing::TestWithParam<Case> {};

TEST_P(TransportPolls, GiveTheDeviceItsWholeWait) {
  const std::vector<std::size_t> sizes{60, 30, 60};
  const Bytes image = kit::MakeImage(sizes, 13);
  device::Config config = DeviceConfig();
  config.requestDelayMs = GetParam().requestDelayMs;
  config.replyDelayMs = GetParam().replyDelayMs;
  fake::Script script = OneOfEach();
  script.transportPolls = GetParam().transportPolls;
  const Outcome o = Update(image, config, script);
  EXPECT_EQ(o.out, kHeader + ProgressText(sizes).AcceptedRecords(sizes.size()).text() + kAllAccepted);
  EXPECT_EQ(o.exitStatus, 0);
  EXPECT_EQ(o.counters.requests, 1u);
  EXPECT_EQ(o.counters.transmissions, sizes.size());
  EXPECT_EQ(o.accepted, image);
}

INSTANTIATE_TEST_SUITE_P(Waits, TransportPolls,
                         testing::Values(
                             // Past the handshake's 100 polls, within them and the transport's.
                             Case{"RequestAnsweredAfter120ms", 120, 1},
                             // Past the 50-poll wait for a record, within it and the transport's.
                             Case{"RecordsAnsweredAfter70ms", 0, 70},
                             // A round trip near the largest count: the sum is held there, never
                             // wrapped round to a wait shorter than the protocol's own.
                             Case{"TransportNearTheLargestCount", 150, 100, 0xFFF0}),
                         [](const testing::TestParamInfo<Case>& c) { return std::string(c.param.name); });

}  // namespace

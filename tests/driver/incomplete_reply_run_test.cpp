// Whole updates in-process where a broken message reaches the input port just
// before one of the device's replies: it must neither count as the reply nor
// keep the buffer from the port.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fake/fake_midi.h"
#include "kit/kit_builder.h"
#include "support/update_outcome.h"

namespace {

using inproc::Bytes;
using inproc::kHeader;
using testsupport::texts::kAllAccepted;
using testsupport::texts::ProgressLine;

const std::string kSuccess =
    kHeader + ProgressLine('-', 0) + ProgressLine('-', 30) + ProgressLine('\\', 70) + kAllAccepted;

struct BrokenCase {
  const char* what;
  unsigned beforeAnswer;  // the device's answers counted from 1: the handshake's, then each record's
  UINT notice;
  Bytes bytes;  // taken as a reply, its byte 1 would end or divert the run
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.what; }

class IncompleteReplyRun : public testing::TestWithParam<BrokenCase> {};

TEST_P(IncompleteReplyRun, IsPassedOverAndTheRealReplyIsTaken) {
  const BrokenCase& c = GetParam();
  const Bytes image = kit::MakeImage(std::vector<std::size_t>{30, 40, 30}, 7);
  device::Config config = inproc::DeviceConfig();
  config.replyDelayMs = 5;  // past the pause after the last chunk
  unsigned answers = 0;
  const inproc::Outcome run =
      inproc::Update(image, config, inproc::OneOfEach(), [&](const device::Delivery& delivery) {
        // At once: the updater polls between it and the reply, a moment later.
        if (!delivery.replies.empty() && ++answers == c.beforeAnswer) fake::Schedule(c.bytes, 0, c.notice);
      });
  EXPECT_EQ(run.out, kSuccess);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.accepted, image);
  EXPECT_EQ(run.counters.requests, 1u);
  EXPECT_EQ(run.counters.transmissions, 3u) << "no record sent again";
  EXPECT_EQ(fake::MessagesDropped(), 0u) << "every message found the buffer queued";
}

INSTANTIATE_TEST_SUITE_P(
    Messages, IncompleteReplyRun,
    testing::Values(
        // 0x15 would end the run with the reset message.
        BrokenCase{"IncompleteBeforeTheHandshakeAnswer", 1, MIM_LONGERROR, {0xF0, 0x15}},
        BrokenCase{"LoneStartBeforeTheHandshakeAnswer", 1, MIM_LONGERROR, {0xF0}},
        // 0x20 would print the CRC message and send the record again.
        BrokenCase{"IncompleteBeforeARecordAnswer", 3, MIM_LONGERROR, {0xF0, 0x20, 0x20}},
        BrokenCase{"RestOfALongMessageBeforeARecordAnswer", 3, MIM_LONGDATA, {0x20, 0x20, 0xF7}}),
    [](const testing::TestParamInfo<BrokenCase>& c) { return std::string(c.param.what); });

}  // namespace

// A device that answers later than the wait: its late replies may answer an
// earlier transmission of the same record, never a later record. Success
// stands only when the device's last word on every record was an acceptance.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/kit_builder.h"
#include "support/update_outcome.h"

namespace {

using namespace inproc;

constexpr std::uint8_t kCrcStatus = 0x20;

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The output of a run in which every record is accepted at its first transmission.
std::string PromptRun(const std::vector<std::size_t>& sizes) {
  return kHeader + ProgressText(sizes).AcceptedRecords(sizes.size()).text() + kAllAccepted;
}

void ExpectTrustedSuccess(const Outcome& o, const Bytes& image, std::size_t records) {
  EXPECT_EQ(o.exitStatus, 0);
  ASSERT_GE(o.out.size(), kAllAccepted.size());
  EXPECT_EQ(o.out.substr(o.out.size() - kAllAccepted.size()), kAllAccepted);
  EXPECT_EQ(o.accepted, image) << "the device holds the kit byte for byte";
  ASSERT_EQ(o.lastWords.size(), records);
  for (const auto& [record, word] : o.lastWords) EXPECT_EQ(word, 0x1A) << "last word on record " << record;
}

struct Scenario {
  const char* name;
  std::vector<std::size_t> sizes;
  std::function<void(device::Config&)> device;
  std::size_t crcMessages;  // refusals the run must report and recover from
};

class LateReplies : public testing::TestWithParam<Scenario> {};

TEST_P(LateReplies, EndInATrustedSuccess) {
  const Scenario& s = GetParam();
  const Bytes image = kit::MakeImage(s.sizes, 11);
  device::Config config = DeviceConfig();
  s.device(config);
  const Outcome o = Update(image, config);
  ExpectTrustedSuccess(o, image, s.sizes.size());
  EXPECT_EQ(Count(o.out, kCrcError), s.crcMessages) << o.out;
}

const std::vector<std::size_t> kFiveSmall{60, 60, 60, 60, 60};

INSTANTIATE_TEST_SUITE_P(
    Timing, LateReplies,
    testing::Values(
        // Every reply 70 ms after the record's last chunk, past the 50-poll
        // wait: each record is answered during its repeat.
        Scenario{"EveryReplyAfter70ms_MiddleRecordRefusedOnce", kFiveSmall,
                 [](device::Config& c) {
                   c.replyDelayMs = 70;
                   c.statusForRecord[3] = {kCrcStatus, 1};
                 },
                 1},
        // Records of 1,000 bytes and more answered after 150 ms: a reply may
        // miss two waits and land in the third transmission's.
        Scenario{"EveryReplyAfter150ms_LargeRecords_MiddleRecordRefusedOnce", {1000, 1200, 1000, 1500, 1000},
                 [](device::Config& c) {
                   c.replyDelayMs = 150;
                   c.statusForRecord[3] = {kCrcStatus, 1};
                 },
                 1},
        // Record 2's first acceptance comes late and is taken by its repeat's
        // wait; the repeat's own answer is still owed when record 3, refused
        // at first, goes out.
        Scenario{"LateAcceptanceAtARecordBoundary_NextRecordRefused", kFiveSmall,
                 [](device::Config& c) {
                   c.lateDelayMs = 70;
                   c.lateReplyTo = {2, 3, 4};
                   c.statusForRecord[3] = {kCrcStatus, 1};
                 },
                 1},
        // The late acceptance is followed by a refusal of the repeat: that
        // refusal is the device's last word, so the record goes again.
        Scenario{"LateAcceptanceThenRefusalOfTheRepeat", kFiveSmall,
                 [](device::Config& c) {
                   c.lateDelayMs = 70;
                   c.lateReplyTo = {2, 3};
                   c.statusForTransmission[3] = kCrcStatus;
                 },
                 1},
        // Replies lost for good cost a quiet wait, never a later record.
        Scenario{"LostRepliesAmongLateOnes", kFiveSmall,
                 [](device::Config& c) {
                   c.replyDelayMs = 70;
                   c.dropReplyTo = {1, 4, 5};
                 },
                 0}),
    [](const testing::TestParamInfo<Scenario>& param) { return std::string(param.param.name); });

TEST(LateRepliesTest, HandshakeAnswersOwedNeverCountAgainstTheFirstRecords) {
  // The first request's answer comes after its wait; the second request's
  // answer, owed, would land in the middle of a transfer whose records are
  // each answered within a few polls.
  const std::vector<std::size_t> sizes(40, 30);
  const Bytes image = kit::MakeImage(sizes, 5);
  device::Config config = DeviceConfig();
  config.requestDelayMs = 150;
  config.replyDelayMs = 5;
  const Outcome o = Update(image, config);
  EXPECT_EQ(o.out, PromptRun(sizes));
  EXPECT_EQ(o.counters.requests, 2u);
  ExpectTrustedSuccess(o, image, sizes.size());
}

TEST(LateRepliesTest, PromptDeviceSeesTheSameRunAsBefore) {
  // No wait runs out, so nothing is owed and nothing waits for it.
  const std::vector<std::size_t> sizes{30, 40, 30};
  const Bytes image = kit::MakeImage(sizes, 7);
  const Outcome o = Update(image, DeviceConfig());
  EXPECT_EQ(o.out, PromptRun(sizes));
  // The pause after each of the 6 chunks, one poll of the handshake, and two
  // of the look before the verdict: each record's reply is already there at
  // its wait's first poll, so the looks before each record, which last as
  // long as the device took, add none; the last one waits a little longer.
  EXPECT_EQ(fake::SleepCount(1), 6u + 1u + 2u);
}

TEST(LateRepliesTest, RefusalAfterAnAcceptanceKeepsTheFailureCountOfTheRecord) {
  // A device that answers each record late and then refuses every repeat of
  // it: the acceptance never stands, and the record ends at the error limit
  // rather than being sent without end.
  const Bytes image = kit::MakeImage(std::vector<std::size_t>{60, 60}, 3);
  device::Config config = DeviceConfig();
  config.replyDelayMs = 70;
  for (unsigned t = 2; t <= 60; ++t) config.statusForTransmission[t] = kCrcStatus;
  const Outcome o = Update(image, config);
  EXPECT_EQ(o.exitStatus, 1);
  EXPECT_EQ(o.out.substr(o.out.size() - kErrorLimit.size()), kErrorLimit);
  EXPECT_LE(o.counters.transmissions, 1u + 20u) << "one record, at most 20 transmissions";
}

}  // namespace

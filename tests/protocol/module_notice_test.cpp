// What the MIDI system tells of the module during the transfer ends it at
// once, whatever the replies say after: the module gone (even if one of the
// same name came back) is its missing output, another program on the
// updater's input is named. Later replies, an acceptance of every record
// included, never turn either into a success.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/kit_builder.h"
#include "support/update_outcome.h"

namespace {

using namespace inproc;

struct Case {
  const char* name;
  MidiRunNotice notice;
  std::size_t afterSends;  // the handshake's request is the first
  std::string ending;
  bool kitWhole = false;  // the device had every record before the notice
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ModuleNotice : public testing::TestWithParam<Case> {};

TEST_P(ModuleNotice, EndsTheTransferWithItsMessage) {
  const Case& c = GetParam();
  // Records of several chunks and of one: the notice comes between chunks
  // or in a wait.
  const std::vector<std::size_t> sizes{60, 20, 60, 20, 60, 20};
  const Bytes image = kit::MakeImage(sizes, 17);
  fake::Script script = OneOfEach();
  script.notice = c.notice;
  script.noticeAfterSends = c.afterSends;
  script.noticeNames = "sequencer";
  const Outcome o = Update(image, DeviceConfig(), script);
  EXPECT_EQ(o.exitStatus, 1);
  EXPECT_TRUE(o.out.ends_with(c.ending)) << o.out;
  EXPECT_EQ(o.out.find("Target update successfully!"), std::string::npos) << o.out;
  if (!c.kitWhole) {
    EXPECT_LT(o.accepted.size(), image.size());
  }
}

const std::string kOtherSender =
    "\nError: Another program sends to the updater's MIDI input: sequencer. Close it or undo its connection, "
    "then "
    "start the update again.\n\n";

INSTANTIATE_TEST_SUITE_P(
    Notices, ModuleNotice,
    testing::Values(Case{"GoneInTheFirstRecord", MidiRunNotice::ModuleGone, 2, kOutMissing},
                    Case{"GoneAfterALaterRecord", MidiRunNotice::ModuleGone, 9, kOutMissing},
                    // 1 request and 12 chunks: gone while the last record is answered.
                    Case{"GoneAfterTheLastChunk", MidiRunNotice::ModuleGone, 13, kOutMissing, true},
                    Case{"OtherSenderAtTheStart", MidiRunNotice::OtherSender, 1, kOtherSender},
                    Case{"OtherSenderLater", MidiRunNotice::OtherSender, 7, kOtherSender}),
    [](const testing::TestParamInfo<Case>& c) { return std::string(c.param.name); });

// The same notices while the device is asked who it is: the run ends at
// once with the transfer's words (no progress line is open yet), never as a
// device that does not answer, another model, or a transfer begun.
struct HandshakeCase {
  const char* name;
  MidiRunNotice notice;
  device::HandshakeAnswer answer;
  bool intruderFinish;  // the other program's F0 77 01 F7 comes with the notice
  std::string ending;
};

void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

class ModuleNoticeInTheHandshake : public testing::TestWithParam<HandshakeCase> {};

TEST_P(ModuleNoticeInTheHandshake, EndsTheHandshakeWithItsMessage) {
  const HandshakeCase& c = GetParam();
  const Bytes image = kit::MakeImage({60, 20}, 19);
  fake::Script script = OneOfEach();
  script.notice = c.notice;
  script.noticeAfterSends = 1;  // told once the first request is out
  script.noticeNames = "sequencer";
  device::Config config = DeviceConfig();
  config.handshake = c.answer;
  const DeliveryWatch intruder = [&c](const device::Delivery&) {
    if (c.intruderFinish) fake::Schedule({0xF0, 0x77, 0x01, 0xF7}, 0);
  };
  const Outcome o = Update(image, config, script, intruder);
  EXPECT_EQ(o.out, kHeader + c.ending) << Visible(o.out);
  EXPECT_EQ(o.exitStatus, 1);
  EXPECT_EQ(o.counters.requests, 1u) << "no request after the notice";
  EXPECT_EQ(o.counters.chunks, 0u) << "nothing of the kit may go out";
  // At once: within the first request's wait.
  EXPECT_LE(fake::Now(), 150u);
}

INSTANTIATE_TEST_SUITE_P(
    Notices, ModuleNoticeInTheHandshake,
    testing::Values(HandshakeCase{"GoneFromASilentDevice", MidiRunNotice::ModuleGone,
                                  device::HandshakeAnswer::Silent, false, kOutMissing.substr(1)},
                    HandshakeCase{"GoneAsTheModelCodeComes", MidiRunNotice::ModuleGone,
                                  device::HandshakeAnswer::ModelCode, false, kOutMissing.substr(1)},
                    HandshakeCase{"OtherSendersFinish", MidiRunNotice::OtherSender,
                                  device::HandshakeAnswer::ModelCode, true, kOtherSender.substr(1)},
                    HandshakeCase{"OtherSenderBeforeASilentDevice", MidiRunNotice::OtherSender,
                                  device::HandshakeAnswer::Silent, true, kOtherSender.substr(1)}),
    [](const testing::TestParamInfo<HandshakeCase>& c) { return std::string(c.param.name); });

}  // namespace

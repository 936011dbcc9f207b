// The fault matrix in-process: the real UpdaterMain against the substitute
// device on the fake MIDI system. Time is virtual, so every output is fixed
// byte for byte and the time the waits took is exact.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "device/device_options.h"
#include "fake/fake_midi.h"
#include "harness/temp_folder.h"
#include "kit/kit_builder.h"
#include "matrix/fault_matrix.h"
#include "support/in_process.h"
#include "support/update_outcome.h"

namespace {

using matrix::Scenario;

// The scenario's intrusion as the fake tells it, once the device has taken
// its messages: the notice, and with it the other program's finish at the
// input just after the device's answer, or from then on a module that has
// forgotten the update. What the device held when it went is the outcome.
inproc::Outcome Intruded(const Scenario& s, fake::Script script) {
  const bool other = s.intrusion == matrix::Intrusion::OtherProgramsFinish;
  script.notice = other ? MidiRunNotice::OtherSender : MidiRunNotice::ModuleGone;
  script.noticeAfterSends = s.intrusionAfter;
  script.noticeNames = matrix::kOtherProgram;
  testsupport::TempFolder folder;
  folder.Write("KORVANEL.kit", kit::ToKitText(matrix::Image(s)));
  fake::Reset(script);
  device::SubstituteDevice before(matrix::DeviceConfig(s));
  device::SubstituteDevice after(matrix::DeviceConfig(Scenario{}));
  std::size_t taken = 0;
  fake::SetPeer([&](const std::uint8_t* message, std::size_t length) {
    if (++taken <= s.intrusionAfter || other) {
      device::Delivery delivery = before.Receive(message, length);
      if (other && taken == s.intrusionAfter)
        delivery.replies.insert(delivery.replies.begin(), {{0xF0, 0x77, 0x01, 0xF7}, 2});
      return delivery;
    }
    return after.Receive(message, length);
  });
  fake::SetPendingOnStart(before.Start());
  inproc::Outcome o{inproc::RunUpdaterMain(folder.path()), before.AcceptedImage(), before.counters(),
                    before.LastWords()};
  EXPECT_EQ(fake::PauseCount(), 1u) << "every run ends with the pause";
  return o;
}

class InProcessMatrix : public testing::TestWithParam<Scenario> {};

TEST_P(InProcessMatrix, EndsAsTheProtocolSays) {
  const Scenario& s = GetParam();
  fake::Script script = inproc::OneOfEach();
  script.logSleeps = false;
  if (s.refuseSend != 0) {
    script.longMsgResults.assign(s.refuseSend - 1, MMSYSERR_NOERROR);
    script.longMsgResults.push_back(MIDIERR_NODEVICE);
  }
  const inproc::Outcome o = s.intrusion != matrix::Intrusion::None
                                ? Intruded(s, script)
                                : inproc::Update(matrix::Image(s), matrix::DeviceConfig(s), script);

  EXPECT_EQ(o.out, inproc::kHeader + matrix::ExpectedBody(s)) << "as text:\n" << matrix::Visible(o.out);
  EXPECT_EQ(o.exitStatus, matrix::ExpectedExitStatus(s.ending));
  EXPECT_EQ(o.err, matrix::ExpectedError(s));
  EXPECT_LE(fake::Now(), matrix::ProtocolBoundMs(s, matrix::ProgressLines(o.out)))
      << "virtual milliseconds, past what the protocol's waits add up to";
  EXPECT_EQ(matrix::DeviceHoldingFault(s, o.accepted, o.lastWords), "");
  // Each progress line is a transmission the device took whole, unless the
  // output went or the run stopped in the middle of one.
  if (s.ending != matrix::Ending::OutputLost && s.ending != matrix::Ending::RequestLost &&
      s.ending != matrix::Ending::OutOfStep) {
    EXPECT_EQ(o.counters.transmissions, matrix::ProgressLines(o.out))
        << "transmissions the device took whole";
  }
  if (s.requests >= 0) {
    EXPECT_EQ(o.counters.requests, static_cast<unsigned>(s.requests)) << "update requests";
  }
  if (matrix::ProgressLines(o.out) == 0) {
    EXPECT_EQ(o.counters.chunks, 0u) << "no record is sent to a device that was not identified";
  }
  inproc::ExpectPortsClosed();
}

// Why a refusal doubled at once, while the record accepted before may still
// be answered, stops the run instead of succeeding: the updater meets the
// same replies at the same moments when an unasked acceptance stood in for
// that record, whose own refusal, a millisecond slower, then lands with
// this record's. It sends, waits and prints the same either way, so a rule
// that let the first run go on would let the second end in a success with
// record 1 missing.
TEST(DoubledRefusal, ReadsExactlyAsTwoRecordsRefusalsTogether) {
  const std::vector<std::uint8_t> image = kit::MakeImage({20, 20, 20}, 17);
  device::Config doubled = inproc::DeviceConfig();
  doubled.statusForTransmission[2] = 0x20;
  doubled.doubleReplyTo = {2};  // its copy at once
  device::Config standIn = inproc::DeviceConfig();
  standIn.unaskedAcceptanceBefore = {1};
  standIn.unaskedAt[1] = 1;  // when the module answers
  standIn.statusForTransmission[1] = 0x20;
  standIn.delayFor[1] = 2;
  standIn.statusForTransmission[2] = 0x20;
  fake::Script script = inproc::OneOfEach();
  script.logSleeps = false;

  const inproc::Outcome first = inproc::Update(image, doubled, script);
  const auto sent = fake::SentMessages();
  const std::uint64_t end = fake::Now();
  const unsigned polls = fake::SleepCount(1);
  const inproc::Outcome second = inproc::Update(image, standIn, script);
  EXPECT_EQ(first.out, second.out);
  EXPECT_TRUE(first.out.ends_with(matrix::kOutOfStep)) << matrix::Visible(first.out);
  EXPECT_EQ(sent, fake::SentMessages());
  EXPECT_EQ(end, fake::Now());
  EXPECT_EQ(polls, fake::SleepCount(1));
  EXPECT_EQ(first.accepted, std::vector<std::uint8_t>(image.begin(), image.begin() + 20));
  EXPECT_TRUE(second.accepted.empty()) << "record 1 was refused";
}

std::string Named(const testing::TestParamInfo<Scenario>& info) { return info.param.name; }

#define MATRIX_GROUP(group)                        \
  INSTANTIATE_TEST_SUITE_P(group, InProcessMatrix, \
                           testing::ValuesIn(matrix::Group(#group, matrix::Runs::InProcessOnly)), Named);
KORVANEL_MATRIX_GROUPS(MATRIX_GROUP)

// Every scenario of the table belongs to one of the groups instantiated.
TEST(FaultMatrix, EveryScenarioIsInAGroupThatRuns) {
#define GROUP_NAME(group) #group,
  const std::set<std::string> groups = {KORVANEL_MATRIX_GROUPS(GROUP_NAME)};
#undef GROUP_NAME
  for (const Scenario& s : matrix::Scenarios()) EXPECT_EQ(groups.count(s.group), 1u) << s.name;
}

// The runs through JACK and under Wine give the device program its faults on
// its command line: each option the table passes is one that line reads.
TEST(FaultMatrix, EveryDeviceOptionIsOnTheDevicesCommandLine) {
  std::set<std::string> known;
  for (const OptionEntry& entry : device::DeviceOptionTable()) known.insert(entry.name);
  for (const Scenario& s : matrix::Scenarios()) {
    for (const std::string& option : matrix::DeviceOptions(matrix::DeviceConfig(s))) {
      EXPECT_EQ(known.count(option.substr(0, option.find('='))), 1u) << s.name << ": " << option;
    }
  }
}

}  // namespace

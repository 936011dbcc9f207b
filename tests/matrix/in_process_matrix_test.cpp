// The fault matrix in-process: the real UpdaterMain against the substitute
// device on the fake MIDI system. Time is virtual, so every output is fixed
// byte for byte and the time the waits took is exact.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "device/device_options.h"
#include "fake/fake_midi.h"
#include "matrix/fault_matrix.h"
#include "support/update_outcome.h"

namespace {

using matrix::Scenario;

class InProcessMatrix : public testing::TestWithParam<Scenario> {};

TEST_P(InProcessMatrix, EndsAsTheProtocolSays) {
  const Scenario& s = GetParam();
  fake::Script script = inproc::OneOfEach();
  script.logSleeps = false;
  if (s.refuseSend != 0) {
    script.longMsgResults.assign(s.refuseSend - 1, MMSYSERR_NOERROR);
    script.longMsgResults.push_back(MIDIERR_NODEVICE);
  }
  const inproc::Outcome o = inproc::Update(matrix::Image(s), matrix::DeviceConfig(s), script);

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

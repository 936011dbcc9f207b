#include "support/fake_ports.h"

#include "midi/midi_ports.h"
#include "support/stdout_capture.h"

namespace testsupport {

void FakePortsTest::UseFakeSystem(const fake::Script& script) {
  fake::Reset(script);
  ResetMidiTransport();
}

void FakePortsTest::OpenPorts(fake::Script script, std::vector<device::Reply> pendingOnStart) {
  script.inputs = {{"Korvanel III"}};
  script.outputs = {{"Korvanel III"}};
  UseFakeSystem(script);
  if (!pendingOnStart.empty()) fake::SetPendingOnStart(std::move(pendingOnStart));
  bool opened = false;
  PrintedBy([&opened] { opened = OpenMidiPorts(); });
  ASSERT_TRUE(opened);
  callsAtOpen_ = fake::Calls().size();
}

void FakePortsTest::TearDown() {
  CloseMidiIn();
  CloseMidiOut();
}

std::vector<std::string> FakePortsTest::CallsSinceOpen() const {
  const auto& all = fake::Calls();
  return {all.begin() + static_cast<long>(callsAtOpen_), all.end()};
}

}  // namespace testsupport

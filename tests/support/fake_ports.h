// A test of the MIDI stages against the fake MIDI system: the system reset to
// a script, and the updater's ports opened on it as the device stage opens
// them; both ports closed when the test is done.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "device/substitute_device.h"
#include "fake/fake_midi.h"

namespace testsupport {

class FakePortsTest : public testing::Test {
 protected:
  // A fresh fake system as the script lists it, and a transport that has
  // opened nothing yet.
  static void UseFakeSystem(const fake::Script& script);
  // The module as the one input and output device (the script's own lists
  // are replaced), and both ports opened on it; what the stage prints is
  // dropped. Replies in pendingOnStart wait at the input port as it starts.
  void OpenPorts(fake::Script script = {}, std::vector<device::Reply> pendingOnStart = {});
  void TearDown() override;
  // Every call since the ports were opened, pauses included.
  std::vector<std::string> CallsSinceOpen() const;

 private:
  std::size_t callsAtOpen_ = 0;
};

}  // namespace testsupport

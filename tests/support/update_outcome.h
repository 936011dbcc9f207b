// Whole updates in-process against the substitute device, and the texts
// their standard output is made of.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "device/substitute_device.h"
#include "fake/fake_midi.h"
#include "harness/run_result.h"
#include "support/updater_texts.h"

namespace inproc {

using Bytes = std::vector<std::uint8_t>;

using namespace testsupport::texts;

// The fake ports name each device by its name alone.
inline const std::string kPorts = "MIDI IN DEVICE: Korvanel III\r\nMIDI OUT DEVICE: Korvanel III\r\n";
inline const std::string kHeader = kBanner + kOpen + kPorts;

std::string Repeat(const std::string& text, int times);

// The device of this build's model, answering at once.
device::Config DeviceConfig();
// One input and one output device, both the module.
fake::Script OneOfEach();

struct Outcome : testsupport::RunResult {
  Bytes accepted;
  device::Counters counters;
  std::map<unsigned, std::uint8_t> lastWords;  // the device's, by record number
};

// Sees each delivery of the device's as it goes back to the updater, so a
// test can put something of its own at the input port just before it.
using DeliveryWatch = std::function<void(const device::Delivery&)>;

// The real run in a folder holding the image as KORVANEL.kit, the device on
// the far end of the fake ports.
Outcome Update(const Bytes& image, const device::Config& config, const fake::Script& script = OneOfEach(),
               const DeliveryWatch& watch = {}, const std::vector<std::string>& arguments = {});

// The ports are closed, input first, on every path that opened them.
void ExpectPortsClosed();

}  // namespace inproc

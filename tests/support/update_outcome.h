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
#include "support/run_result.h"

namespace inproc {

using Bytes = std::vector<std::uint8_t>;

inline const std::string kBanner = "TERNAVIK Update V0.2 -> Korvanel III System\n";
inline const std::string kOpen = "OK: File 'KORVANEL.kit' is open.\n";
inline const std::string kPorts = "MIDI IN DEVICE: Korvanel III\r\nMIDI OUT DEVICE: Korvanel III\r\n";
inline const std::string kHeader = kBanner + kOpen + kPorts;
inline const std::string kDone = "\rTransferring.. 100% done.  \n";
inline const std::string kSuccess = kDone + "Target update successfully!\n\n";
inline const std::string kFinished =
    kDone + "Target update successfully!\n\nThe System is restart, please wait!\n\n";
inline const std::string kNoAnswer = "\nFailed: Target is not responding.\n\n";
inline const std::string kErrorLimit = "\nError in updating.\n";
inline const std::string kOutputLost = "\nError: The MIDI Out of device is missing!\n\n";
inline const std::string kCrc = "\nThe CRC of the download file is error!\n";

// One print of the progress line.
std::string Line(char spinner, int percent);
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
               const DeliveryWatch& watch = {});

}  // namespace inproc

// What the updater prints when it runs against the device program on JACK:
// the texts every run shares, and the port lines JACK's names make.
#pragma once

#include <string>

#include "support/updater_texts.h"

namespace e2e::texts {

using namespace testsupport::texts;

// JACK names each device by its client and port.
inline const std::string kPorts =
    "MIDI IN DEVICE: Korvanel III:MIDI Out\r\n"
    "MIDI OUT DEVICE: Korvanel III:MIDI In\r\n";
inline const std::string kHeader = kBanner + kOpen + kPorts;

}  // namespace e2e::texts

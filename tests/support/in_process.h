// Whole runs of the updater inside the test process: the real UpdaterMain in
// a folder of its own, against the fake MIDI system, standard output captured.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/substitute_device.h"
#include "support/temp_folder.h"

namespace fake {

using TempFolder = testsupport::TempFolder;

struct RunResult {
  std::string out;  // everything written to standard output, byte for byte
  int status;
};

// Runs UpdaterMain with the folder as the current directory.
RunResult RunUpdater(const TempFolder& folder);

// Puts the device on the far end of the fake ports.
void AttachDevice(device::SubstituteDevice& device);

}  // namespace fake

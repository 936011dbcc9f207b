// The device's faults as options, read once for every place that plays the
// module: the device program's command line and the Windows rig's scenarios.
#pragma once

#include <string>
#include <vector>

#include "shared/command_options.h"

#include "device/substitute_device.h"

namespace device {

enum class OptionRead {
  Applied,
  Unknown,  // no option of the device's own; the caller may know it
  Bad,      // the device's option, with a value it cannot take
};

// A whole number as the options write it (decimal, or 0x... hexadecimal).
bool ReadNumber(const std::string& text, unsigned& value);

// The device's options for a command line reader: which take a value, so
// that "--drop 3" reads as "--drop=3".
const std::vector<OptionEntry>& DeviceOptionTable();

// Reads one "--key" or "--key=value" into config; why, when Bad.
OptionRead ApplyDeviceOption(const std::string& option, Config& config, std::string& why);

}  // namespace device

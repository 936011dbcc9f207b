// A MIDI system of one device in the same process, in real time: what the
// updater sends goes straight to the substitute device, and its replies come
// back through an input thread of the loopback's own when their delay is up.
// With it the updater's own code runs its whole update against the device
// code with nothing between them but the pauses, so its time and CPU can be
// set against the protocol's floor without a MIDI server's cycles.
#pragma once

#include <cstdint>
#include <vector>

#include "device/substitute_device.h"

namespace loopback {

// Before the updater opens anything.
void Attach(const device::Config& config);

struct Figures {
  std::int64_t firstRequestNs = 0;  // monotonic clock: the first update request arrived
  std::int64_t lastReplyNs = 0;     // the last reply was handed to the input callback
  std::uint64_t replies = 0;
  double meanRoundTripMs = 0;  // from the send that caused a reply to its callback
};

// Once the updater has returned.
Figures Measured();
std::vector<std::uint8_t> AcceptedImage();

}  // namespace loopback

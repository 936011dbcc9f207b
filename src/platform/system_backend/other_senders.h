// Who else sends to a device's input: on JACK the clients connected to its
// port, on the ALSA sequencer the clients subscribed to it, never ours.
#pragma once

#include <string>
#include <vector>

namespace midi_layer {

// destination: the device's port as the layer's lists name it (Endpoint::id).
// Each client once, in the system's order; empty where the system cannot tell.
std::vector<std::string> OtherSendersTo(const std::string& destination);

// The names joined with ", " into text of size bytes, cut at a name's edge
// with "..." when they do not fit; always terminated.
void JoinNames(const std::vector<std::string>& names, char* text, std::size_t size);

}  // namespace midi_layer

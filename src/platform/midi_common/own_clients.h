// The updater's own clients on the MIDI system: what they are called, and how
// they are known again, so that no list shows them as devices.
#pragma once

#include <string>

#include "platform/midi_common/midi_system.h"

namespace midi_layer {

// Clients of this name, or of this name and "-" and more, are the
// updater's own.
inline constexpr char kOwnClientName[] = "korvanel-update";

// Whether a client of this name is one of ours. JACK tells apart clients of
// one name as "name-01" and on.
bool IsOwnClient(const std::string& clientName);

// The name our clients go by on system: on JACK with this process's number
// added. libjack names a client's socket by the client's name alone, so two
// clients of one name opening at once on two servers take each other's
// socket (as parallel tests with a server each would). The system is named
// by the caller, as the choice of it opens clients too.
std::string OwnClientName(MidiSystem system);

}  // namespace midi_layer

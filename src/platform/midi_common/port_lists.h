// The device lists as the updater sees them: the active system's ports, less
// the system's own and the updater's, under the names szPname can hold.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/midi_common/midi_system.h"

namespace midi_layer {

// szPname holds 31 characters and its zero.
inline constexpr std::size_t kMaxShownName = 31;

// The name cut to kMaxShownName bytes, never inside a UTF-8 sequence, and
// printable on a console.
std::string ShownName(const std::string& name);

// Another program names its own ports and clients, control characters and
// all: a carriage return or an escape sequence in one could redraw the line
// the user reads (a "success" over an error). Each such byte becomes '?'.
std::string ConsoleSafe(std::string name);

enum class Direction {
  Sources,       // ports the updater can read from: its input devices
  Destinations,  // ports it can write to: its output devices
};

struct Endpoint {
  std::string id;    // the port as RtMidi names it, to find it again
  std::string name;  // as shown in szPname, at most 31 characters

  bool operator==(const Endpoint&) const = default;
};

// Whether a JACK or CoreMIDI port, known by its full name alone, stands for a
// device the updater may use, and the name to show for it. Leaves out the
// system's own ports and ours. A JACK port so named counts as one without
// aliases (ListedOnJack, jack_client.h). ALSA ports are judged by their
// sequencer records instead (alsa_sequencer.h), so none is listed here by
// its name.
bool ListedAsDevice(MidiSystem system, const std::string& rtmidiName, std::string& shownName);

// The devices of one direction on the active system, in RtMidi's order.
std::vector<Endpoint> ListEndpoints(Direction direction);

// The device lists as last counted, so that an index keeps its meaning from
// the count to the open. Counting reads the system afresh; reading one entry
// counts first only when that direction was never counted.
std::size_t CountDevices(Direction direction);
bool CountedDevice(Direction direction, std::size_t index, Endpoint& endpoint);

}  // namespace midi_layer

// The device lists below the multimedia calls (midi_backend.h): the active
// system's ports as last counted, under the names szPname holds, and the
// device each belongs to.
#include <string>

#include "platform/midi_common/midi_system.h"
#include "platform/midi_common/port_lists.h"
#include "platform/winmm_emulation/midi_backend.h"

namespace {

midi_layer::Direction DirectionOf(midi_backend::Side side) {
  return side == midi_backend::Side::Input ? midi_layer::Direction::Sources
                                           : midi_layer::Direction::Destinations;
}

// The device a port belongs to, as its interface path: on JACK the client
// (for a hardware port the one its alias names), on the ALSA sequencer the
// client's number. The updater takes the output of the input's own device by
// it; CoreMIDI gives none.
std::string PathOf(const midi_layer::Endpoint& endpoint) {
  switch (midi_layer::ActiveSystem()) {
    case midi_layer::MidiSystem::Jack: {
      // A hardware port is shown by its alias, whose client is the device's.
      const std::string& full = endpoint.name.find(':') != std::string::npos ? endpoint.name : endpoint.id;
      std::string client = full.substr(0, full.find(':'));
      // a2j bridges every ALSA device into its one client, each port named
      // "a2j:Device [N] (capture): ...": the device is the part up to "]".
      const std::size_t bracket = endpoint.id.find("] (");
      if (client == "a2j" && bracket != std::string::npos) client = endpoint.id.substr(0, bracket + 1);
      return "korvanel-layer#JACK#" + client;
    }
    case midi_layer::MidiSystem::AlsaSequencer: {
      // RtMidi's name ends "C:P", the client's and the port's numbers.
      const std::size_t space = endpoint.id.rfind(' ');
      const std::size_t colon = endpoint.id.rfind(':');
      if (space == std::string::npos || colon == std::string::npos || colon < space) return {};
      return "korvanel-layer#ALSA#" + endpoint.id.substr(space + 1, colon - space - 1);
    }
    case midi_layer::MidiSystem::CoreMidi:
    case midi_layer::MidiSystem::None:
      break;
  }
  return {};
}

}  // namespace

namespace midi_backend {

unsigned DeviceCount(Side side) { return static_cast<unsigned>(midi_layer::CountDevices(DirectionOf(side))); }

bool DeviceName(Side side, UINT_PTR device, std::string& name) {
  midi_layer::Endpoint endpoint;
  if (!midi_layer::CountedDevice(DirectionOf(side), device, endpoint)) return false;
  name = endpoint.name;
  return true;
}

bool DevicePath(Side side, UINT_PTR device, std::string& path) {
  midi_layer::Endpoint endpoint;
  if (!midi_layer::CountedDevice(DirectionOf(side), device, endpoint)) return false;
  path = PathOf(endpoint);
  return true;
}

}  // namespace midi_backend

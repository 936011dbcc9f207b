// The multimedia calls that read the device lists: how many devices each way,
// and the capability record of each, from the lists as last counted.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include <string>

#include "platform/platform.h"
#include "platform/rtmidi/midi_system.h"
#include "platform/rtmidi/port_lists.h"

namespace {

using midi_layer::Direction;

// The size argument may be smaller than the record: only that much is written.
template <typename Caps>
MMRESULT GetDevCaps(Direction direction, UINT_PTR device, Caps* caps, UINT size) {
  if (caps == nullptr) return MMSYSERR_INVALPARAM;
  midi_layer::Endpoint endpoint;
  if (!midi_layer::CountedDevice(direction, device, endpoint)) return MMSYSERR_BADDEVICEID;
  Caps full{};
  full.wMid = 0xFFFF;  // no registered maker
  full.wPid = 0xFFFF;
  full.vDriverVersion = 0x0100;
  std::memcpy(full.szPname, endpoint.name.data(), std::min(endpoint.name.size(), sizeof full.szPname - 1));
  if constexpr (std::is_same_v<Caps, MIDIOUTCAPSA>) {
    full.wTechnology = 1;  // a hardware port
    full.wChannelMask = 0xFFFF;
  }
  std::memcpy(caps, &full, std::min<std::size_t>(size, sizeof full));
  return MMSYSERR_NOERROR;
}

// The device a port belongs to, as its interface path: on JACK the client
// (for a hardware port the one its alias names), on the ALSA sequencer the
// client's number. The updater takes the output of the input's own device by
// it; CoreMIDI gives none.
std::string DevicePath(const midi_layer::Endpoint& endpoint) {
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

// Answers the driver messages for a port's device interface path, the port
// known by its index; every other message is not supported.
MMRESULT DeviceMessage(Direction direction, UINT_PTR device, UINT message, DWORD_PTR first,
                       DWORD_PTR second) {
  if (message != DRV_QUERYDEVICEINTERFACESIZE && message != DRV_QUERYDEVICEINTERFACE)
    return MMSYSERR_NOTSUPPORTED;
  midi_layer::Endpoint endpoint;
  if (!midi_layer::CountedDevice(direction, device, endpoint)) return MMSYSERR_BADDEVICEID;
  const std::string path = DevicePath(endpoint);
  if (path.empty()) return MMSYSERR_NOTSUPPORTED;
  const ULONG bytes = static_cast<ULONG>((path.size() + 1) * sizeof(WCHAR));
  if (first == 0) return MMSYSERR_INVALPARAM;
  if (message == DRV_QUERYDEVICEINTERFACESIZE) {
    *reinterpret_cast<ULONG*>(first) = bytes;
    return MMSYSERR_NOERROR;
  }
  if (second < bytes) return MMSYSERR_INVALPARAM;
  auto* wide = reinterpret_cast<WCHAR*>(first);
  for (std::size_t i = 0; i < path.size(); ++i) wide[i] = static_cast<unsigned char>(path[i]);
  wide[path.size()] = 0;
  return MMSYSERR_NOERROR;
}

}  // namespace

MMRESULT midiInMessage(HMIDIIN port, UINT message, DWORD_PTR first, DWORD_PTR second) {
  return DeviceMessage(Direction::Sources, reinterpret_cast<UINT_PTR>(port), message, first, second);
}

MMRESULT midiOutMessage(HMIDIOUT port, UINT message, DWORD_PTR first, DWORD_PTR second) {
  return DeviceMessage(Direction::Destinations, reinterpret_cast<UINT_PTR>(port), message, first, second);
}

UINT midiInGetNumDevs() { return static_cast<UINT>(midi_layer::CountDevices(Direction::Sources)); }

UINT midiOutGetNumDevs() { return static_cast<UINT>(midi_layer::CountDevices(Direction::Destinations)); }

MMRESULT midiInGetDevCapsA(UINT_PTR device, MIDIINCAPSA* caps, UINT size) {
  return GetDevCaps(Direction::Sources, device, caps, size);
}

MMRESULT midiOutGetDevCapsA(UINT_PTR device, MIDIOUTCAPSA* caps, UINT size) {
  return GetDevCaps(Direction::Destinations, device, caps, size);
}

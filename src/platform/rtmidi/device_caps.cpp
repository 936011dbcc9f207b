// The multimedia calls that read the device lists: how many devices each way,
// and the capability record of each, from the lists as last counted.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/platform.h"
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

}  // namespace

UINT midiInGetNumDevs() { return static_cast<UINT>(midi_layer::CountDevices(Direction::Sources)); }

UINT midiOutGetNumDevs() { return static_cast<UINT>(midi_layer::CountDevices(Direction::Destinations)); }

MMRESULT midiInGetDevCapsA(UINT_PTR device, MIDIINCAPSA* caps, UINT size) {
  return GetDevCaps(Direction::Sources, device, caps, size);
}

MMRESULT midiOutGetDevCapsA(UINT_PTR device, MIDIOUTCAPSA* caps, UINT size) {
  return GetDevCaps(Direction::Destinations, device, caps, size);
}

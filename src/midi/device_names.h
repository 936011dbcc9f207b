// The names that tell the system's own MIDI devices from the module, and
// reading a device's name.
#pragma once

#include "platform/platform.h"
#include "shared/name_prefix.h"

// The system's own devices, which the port search opens and passes over.
inline bool IsSystemDevice(const char* name) { return NameHasPrefix(name, "Microsoft", 9); }

// The system's synthesizer, which usually stands first among the outputs.
inline bool IsSystemSynth(const char* name) { return NameHasPrefix(name, "Microsoft GS", 12); }

// The loopback ports a newer system lists in both directions are no device.
inline bool IsLoopbackPort(const char* name) { return NameHasPrefix(name, "Default App Loopback", 20); }

// A device's capability record, its name always terminated. An index past
// the list gives no name, and then the open after it ends a search.
// listed: whether the system gave the record, false past the list.
template <typename Caps, typename GetCaps>
Caps ReadCaps(UINT index, GetCaps getCaps, bool* listed = nullptr) {
  Caps caps{};
  const MMRESULT read = getCaps(index, &caps, sizeof caps);
  if (listed != nullptr) *listed = read == MMSYSERR_NOERROR;
  caps.szPname[MAXPNAMELEN - 1] = '\0';
  return caps;
}

inline MIDIINCAPSA InputCaps(UINT index, bool* listed = nullptr) {
  return ReadCaps<MIDIINCAPSA>(index, midiInGetDevCapsA, listed);
}
inline MIDIOUTCAPSA OutputCaps(UINT index, bool* listed = nullptr) {
  return ReadCaps<MIDIOUTCAPSA>(index, midiOutGetDevCapsA, listed);
}

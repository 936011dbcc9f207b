#include "midi/device_list.h"

#include <cstdio>

#include "midi/device_names.h"
#include "midi/port_choice.h"
#include "platform/platform.h"

namespace {

void Row(UINT index, const char* name, const char* note) { std::printf("  %2u  %-31s  %s\n", index, name, note); }

const char* ExclusionNote(PortExclusion exclusion) {
  return exclusion == PortExclusion::NoDevice ? "not counted: the system's loopback port"
                                              : "not counted: not named by --device";
}

}  // namespace

bool ListMidiDevices() {
  const UINT inputs = midiInGetNumDevs();
  unsigned counted = 0;
  long chosen = -1;
  for (UINT i = 0; i < inputs; ++i) {
    if (InputExclusion(i, InputCaps(i).szPname) != PortExclusion::None) continue;
    if (counted++ == 0) chosen = static_cast<long>(i);
  }

  if (ChosenDeviceName() != nullptr) std::printf("Devices named: %s\n", ChosenDeviceName());
  std::printf("MIDI input devices: %u counted (an update needs exactly 1)\n", counted);
  bool inputChosen = false;
  for (UINT i = 0; i < inputs; ++i) {
    const MIDIINCAPSA caps = InputCaps(i);
    const PortExclusion exclusion = InputExclusion(i, caps.szPname);
    if (exclusion != PortExclusion::None) {
      Row(i, caps.szPname, ExclusionNote(exclusion));
    } else if (counted != 1) {
      Row(i, caps.szPname, "counted");
    } else if (IsSystemDevice(caps.szPname)) {
      Row(i, caps.szPname, "passed over: the system's own device");
    } else {
      Row(i, caps.szPname, "would be opened");
      inputChosen = true;
    }
  }

  const UINT outputs = midiOutGetNumDevs();
  std::printf("MIDI output devices: %u\n", outputs);
  // As the device stage: the input's own output, else past the system's
  // synthesizer when it stands first among several.
  const long own =
      counted == 1 ? OutputOfInput(static_cast<UINT>(chosen), InputCaps(static_cast<UINT>(chosen)).szPname)
                   : -1;
  const UINT start =
      own >= 0 ? static_cast<UINT>(own) : (outputs > 1 && IsSystemSynth(OutputCaps(0).szPname) ? 1 : 0);
  bool outputChosen = false;
  for (UINT i = 0; i < outputs; ++i) {
    const MIDIOUTCAPSA caps = OutputCaps(i);
    const PortExclusion exclusion = OutputExclusion(i, caps.szPname);
    if (exclusion != PortExclusion::None) {
      Row(i, caps.szPname, ExclusionNote(exclusion));
    } else if (i < start) {
      Row(i, caps.szPname,
          own >= 0 ? "not tried: not the input's device" : "not tried: the system's synthesizer");
    } else if (outputChosen) {
      Row(i, caps.szPname, "not tried");
    } else if (IsSystemDevice(caps.szPname)) {
      Row(i, caps.szPname, "passed over: the system's own device");
    } else {
      Row(i, caps.szPname, own >= 0 ? "would be opened: the input's own device" : "would be opened");
      outputChosen = true;
    }
  }

  if (counted == 0) {
    std::printf("No MIDI input device: connect the module and switch it on.\n");
  } else if (counted > 1) {
    std::printf("%u MIDI input devices: the module must be the only one (or choose it with --device).\n",
                counted);
  } else if (!inputChosen) {
    std::printf("The only MIDI input device is the system's own: the module is not connected.\n");
  } else if (!outputChosen) {
    std::printf("No MIDI output device to use: the module's output is missing.\n");
  }
  const bool ready = counted == 1 && inputChosen && outputChosen;
  std::printf(ready ? "An update could start.\n" : "An update cannot start.\n");
  return ready;
}

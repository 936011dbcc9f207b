#include "midi/device_list.h"

#include <cstdio>

#include "midi/device_names.h"
#include "midi/port_choice.h"
#include "platform/platform.h"

namespace {

void Row(UINT index, const char* name, const char* note) {
  std::printf("  %2u  %-31s  %s\n", index, name, note);
}

const char* ExclusionNote(PortExclusion exclusion) {
  return exclusion == PortExclusion::NoDevice ? "not counted: the system's loopback port"
                                              : "not counted: not named by --device";
}

// Whether another program sends to the module's input, asked as the update
// asks it: of the open output. The port is opened and closed; nothing is sent.
bool OutputShared(UINT output, char (&others)[256]) {
  HMIDIOUT port = nullptr;
  if (midiOutOpen(&port, output, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) return false;
  const bool shared = MidiOutSharedWith(port, others, sizeof others);
  midiOutClose(port);
  return shared;
}

bool CannotStart() {
  std::printf("An update cannot start.\n");
  return false;
}

bool ListWithTheTurn() {
  const char* system = MidiSystemName(MidiSystemWording::Listed);
  if (system == nullptr) {
    std::printf("MIDI system: none can be reached, so no device can be seen.\n");
    return CannotStart();
  }
  std::printf("MIDI system: %s\n", system);

  const PortPlan plan = ChoosePorts();
  const unsigned counted = plan.inputCount;
  if (ChosenDeviceName() != nullptr) std::printf("Devices named: %s\n", ChosenDeviceName());
  std::printf("MIDI input devices: %u counted (an update needs exactly 1)\n", counted);
  bool inputChosen = false;
  for (UINT i = 0; i < plan.listedInputs; ++i) {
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
  const bool own = plan.ownOutput >= 0;
  // No output is tried while the inputs do not allow an update.
  const UINT start = counted == 1 ? plan.outputStart : outputs;
  long chosenOutput = -1;
  for (UINT i = 0; i < outputs; ++i) {
    const MIDIOUTCAPSA caps = OutputCaps(i);
    const PortExclusion exclusion = OutputExclusion(i, caps.szPname);
    if (exclusion != PortExclusion::None) {
      Row(i, caps.szPname, ExclusionNote(exclusion));
    } else if (counted != 1) {
      Row(i, caps.szPname, "not tried");
    } else if (i < start) {
      Row(i, caps.szPname, own ? "not tried: not the input's device" : "not tried: the system's synthesizer");
    } else if (chosenOutput >= 0) {
      Row(i, caps.szPname, "not tried");
    } else if (IsSystemDevice(caps.szPname)) {
      Row(i, caps.szPname, "passed over: the system's own device");
    } else {
      Row(i, caps.szPname, own ? "would be opened: the input's own device" : "would be opened");
      chosenOutput = static_cast<long>(i);
    }
  }

  if (counted == 0 && plan.namedOut > 0) {
    std::printf("No MIDI input device's name contains '%s' (%u left out for it).\n", ChosenDeviceName(),
                static_cast<unsigned>(plan.namedOut));
  } else if (counted == 0) {
    std::printf("No MIDI input device: connect the module and switch it on.\n");
  } else if (counted > 1) {
    std::printf("%u MIDI input devices: the module must be the only one (or choose it with --device).\n",
                counted);
  } else if (!inputChosen) {
    std::printf("The only MIDI input device is the system's own: the module is not connected.\n");
  } else if (chosenOutput < 0) {
    std::printf("No MIDI output device to use: the module's output is missing.\n");
  } else {
    char others[256] = "";
    if (OutputShared(static_cast<UINT>(chosenOutput), others)) {
      std::printf(
          "Another program sends to the module's MIDI input: %s. Close it or undo its connection first.\n",
          others);
      return CannotStart();
    }
    std::printf("An update could start.\n");
    return true;
  }
  return CannotStart();
}

}  // namespace

bool ListMidiDevices() {
  // As the update: the turn first, before the MIDI system is asked anything
  // (even a count can start a client beside the other update's).
  if (!TakeUpdateTurn()) {
    std::printf("Another update is running on this computer: let it finish first.\n");
    return CannotStart();
  }
  const bool ready = ListWithTheTurn();
  GiveBackUpdateTurn();
  return ready;
}

// A MIDI system with no device in it: every count is 0 and every open fails,
// so the updater reports a missing device instead of guessing.
#include "platform/platform.h"
#include "platform/winmm_emulation/midi_backend.h"

namespace midi_backend {

// Never made: nothing opens.
struct Input {};
struct Output {};

unsigned DeviceCount(Side) { return 0; }
bool DeviceName(Side, UINT_PTR, std::string&) { return false; }
bool DevicePath(Side, UINT_PTR, std::string&) { return false; }
MMRESULT OpenInput(HMIDIIN, UINT, Input*&, bool& ownerKept) {
  ownerKept = false;
  return MMSYSERR_BADDEVICEID;
}
MMRESULT StartInput(Input*) { return MMSYSERR_NOERROR; }
void OnInputThread(Input*, const std::function<void()>& job) { job(); }
bool CloseInput(Input*) { return true; }
MMRESULT OpenOutput(HMIDIOUT, UINT, Output*&) { return MMSYSERR_BADDEVICEID; }
MMRESULT Send(Output*, const unsigned char*, std::size_t) { return MIDIERR_NODEVICE; }
bool CloseOutput(Output*) { return true; }
bool SharedWith(Output*, char*, std::size_t) { return false; }
MidiRunNotice Noticed(char*, std::size_t) { return MidiRunNotice::None; }

}  // namespace midi_backend

std::uint16_t MidiTransportPolls() { return 0; }
bool MidiTransportSpacesMessages() { return false; }

// Built without a MIDI system: none to reach.
const char* MidiSystemName(MidiSystemWording wording) {
  return wording == MidiSystemWording::Listed ? nullptr : "none";
}

void CloseEveryMidiClient() {}

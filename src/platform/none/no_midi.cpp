// A MIDI system with no device in it: every count is 0 and every open fails,
// so the updater reports a missing device instead of guessing.
#include "platform/platform.h"
#include "platform/posix/interrupt.h"

UINT midiInGetNumDevs() { return 0; }
UINT midiOutGetNumDevs() { return 0; }
MMRESULT midiInGetDevCapsA(UINT_PTR, MIDIINCAPSA*, UINT) { return MMSYSERR_BADDEVICEID; }
MMRESULT midiOutGetDevCapsA(UINT_PTR, MIDIOUTCAPSA*, UINT) { return MMSYSERR_BADDEVICEID; }
MMRESULT midiInMessage(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR) { return MMSYSERR_BADDEVICEID; }
MMRESULT midiOutMessage(HMIDIOUT, UINT, DWORD_PTR, DWORD_PTR) { return MMSYSERR_BADDEVICEID; }
MMRESULT midiInOpen(LPHMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD) { return MMSYSERR_BADDEVICEID; }
MMRESULT midiInPrepareHeader(HMIDIIN, LPMIDIHDR, UINT) { return MMSYSERR_INVALHANDLE; }
MMRESULT midiInUnprepareHeader(HMIDIIN, LPMIDIHDR, UINT) { return MMSYSERR_INVALHANDLE; }
MMRESULT midiInAddBuffer(HMIDIIN, LPMIDIHDR, UINT) { return MMSYSERR_INVALHANDLE; }
MMRESULT midiInStart(HMIDIIN) { return MMSYSERR_INVALHANDLE; }
MMRESULT midiInStop(HMIDIIN) { return MMSYSERR_INVALHANDLE; }
MMRESULT midiInReset(HMIDIIN) { return MMSYSERR_INVALHANDLE; }
MMRESULT midiInClose(HMIDIIN) { return MMSYSERR_INVALHANDLE; }
MMRESULT midiOutOpen(LPHMIDIOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD) { return MMSYSERR_BADDEVICEID; }
MMRESULT midiOutPrepareHeader(HMIDIOUT, LPMIDIHDR, UINT) { return MMSYSERR_INVALHANDLE; }
MMRESULT midiOutUnprepareHeader(HMIDIOUT, LPMIDIHDR, UINT) { return MMSYSERR_INVALHANDLE; }
MMRESULT midiOutLongMsg(HMIDIOUT, LPMIDIHDR, UINT) { return MMSYSERR_INVALHANDLE; }
MMRESULT midiOutReset(HMIDIOUT) { return MMSYSERR_INVALHANDLE; }
MMRESULT midiOutClose(HMIDIOUT) { return MMSYSERR_INVALHANDLE; }
std::uint16_t MidiTransportPolls() { return 0; }

bool MidiOutSharedWith(HMIDIOUT, char* names, std::size_t size) {
  if (size > 0) names[0] = '\0';
  return false;
}

void CloseEveryMidiClient() {}

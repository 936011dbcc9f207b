// The product's multimedia calls as the fake's build names them
// (contract_names.h): what the fake's own calls hand on to.
#pragma once

#include <cstddef>

#include "platform/platform.h"

// Declares the MIDI input and output calls under a contract_ prefix, so that code defining the
// plain names can still reach the implementation behind them. Each name has to match a rename in
// contract_names.h, because that macro gives the definition its name; a call to one without its
// rename would not link.
UINT contract_midiInGetNumDevs();
UINT contract_midiOutGetNumDevs();
MMRESULT contract_midiInGetDevCapsA(UINT_PTR device, MIDIINCAPSA* caps, UINT size);
MMRESULT contract_midiOutGetDevCapsA(UINT_PTR device, MIDIOUTCAPSA* caps, UINT size);
MMRESULT contract_midiInMessage(HMIDIIN port, UINT message, DWORD_PTR first, DWORD_PTR second);
MMRESULT contract_midiOutMessage(HMIDIOUT port, UINT message, DWORD_PTR first, DWORD_PTR second);
MMRESULT contract_midiInOpen(LPHMIDIIN port, UINT device, DWORD_PTR callback, DWORD_PTR instance,
                             DWORD flags);
// In the Windows multimedia API a buffer is prepared before it is added, and unprepared only once
// the port has given it back.
MMRESULT contract_midiInPrepareHeader(HMIDIIN port, LPMIDIHDR header, UINT size);
MMRESULT contract_midiInUnprepareHeader(HMIDIIN port, LPMIDIHDR header, UINT size);
MMRESULT contract_midiInAddBuffer(HMIDIIN port, LPMIDIHDR header, UINT size);
MMRESULT contract_midiInStart(HMIDIIN port);
MMRESULT contract_midiInStop(HMIDIIN port);
// By the Windows rules, reset hands back buffers still queued, so it comes before unpreparing them
// and closing.
MMRESULT contract_midiInReset(HMIDIIN port);
MMRESULT contract_midiInClose(HMIDIIN port);
MMRESULT contract_midiOutOpen(LPHMIDIOUT port, UINT device, DWORD_PTR callback, DWORD_PTR instance,
                              DWORD flags);
MMRESULT contract_midiOutPrepareHeader(HMIDIOUT port, LPMIDIHDR header, UINT size);
MMRESULT contract_midiOutLongMsg(HMIDIOUT port, LPMIDIHDR header, UINT size);
MMRESULT contract_midiOutUnprepareHeader(HMIDIOUT port, LPMIDIHDR header, UINT size);
MMRESULT contract_midiOutReset(HMIDIOUT port);
MMRESULT contract_midiOutClose(HMIDIOUT port);
// No Windows call has this name, and its bool can't be tested like an MMRESULT, where zero is
// success.
bool contract_MidiOutSharedWith(HMIDIOUT port, char* names, std::size_t size);

// Read ahead of the multimedia calls (winmm_ports.cpp) where the tests' fake
// is built, and nowhere else: the calls are compiled under these names, so
// that the fake stands in front of each (fake_midi.cpp), logs it, answers
// what a script says, and otherwise hands it on to the product's own rules.
#pragma once

#define midiInGetNumDevs contract_midiInGetNumDevs
#define midiOutGetNumDevs contract_midiOutGetNumDevs
#define midiInGetDevCapsA contract_midiInGetDevCapsA
#define midiOutGetDevCapsA contract_midiOutGetDevCapsA
#define midiInMessage contract_midiInMessage
#define midiOutMessage contract_midiOutMessage
#define midiInOpen contract_midiInOpen
#define midiInPrepareHeader contract_midiInPrepareHeader
#define midiInUnprepareHeader contract_midiInUnprepareHeader
#define midiInAddBuffer contract_midiInAddBuffer
#define midiInStart contract_midiInStart
#define midiInStop contract_midiInStop
#define midiInReset contract_midiInReset
#define midiInClose contract_midiInClose
#define midiOutOpen contract_midiOutOpen
#define midiOutPrepareHeader contract_midiOutPrepareHeader
#define midiOutLongMsg contract_midiOutLongMsg
#define midiOutUnprepareHeader contract_midiOutUnprepareHeader
#define midiOutReset contract_midiOutReset
#define midiOutClose contract_midiOutClose
#define MidiOutSharedWith contract_MidiOutSharedWith

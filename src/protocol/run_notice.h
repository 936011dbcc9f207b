// What the MIDI system has told of the module since its ports were opened
// (MidiNoticeSinceOpen), as the handshake and the transfer end on it.
#pragma once

// The module went away or another program sends to our input: from then on
// no reply can be the module's.
bool ModuleNoticed();

// Ends the run on such a notice with its message, after lead ("\n" while the
// progress line is open); false when there was none.
bool EndedByNotice(const char* lead);

// Which MIDI system the layer works on. Shared by the layer and by the
// substitute device program, so both end up on the same system.
#pragma once

#include <RtMidi.h>

namespace midi_layer {

enum class MidiSystem { None, AlsaSequencer, Jack, CoreMidi };

// The ALSA sequencer when it can be opened, otherwise a running JACK server
// (never one started for us), otherwise CoreMIDI where it exists, otherwise
// none. Chosen on first use and kept for the life of the process.
MidiSystem ActiveSystem();
RtMidi::Api RtMidiApiOf(MidiSystem system);
const char* SystemName(MidiSystem system);

// ALSA, libjack and RtMidi write to stderr on their own; this process's
// output stays its own. Called by ActiveSystem() before anything is opened.
void QuietMidiLibraries();

}  // namespace midi_layer

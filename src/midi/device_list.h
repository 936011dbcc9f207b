// The MIDI devices as the device stage counts them, for a user to see before
// an update: nothing is opened and nothing is sent.
#pragma once

// Prints both lists and which device of each the update would use; true when
// the input count is the one an update needs and an output would be tried.
bool ListMidiDevices();

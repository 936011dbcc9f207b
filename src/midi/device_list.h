// The MIDI devices as the device stage counts them, for a user to see before
// an update: the same turn, the same port plan and the same question of who
// else sends to the module (its output is opened for it and closed again);
// nothing is sent.
#pragma once

// Prints the MIDI system, both lists and which device of each the update
// would use, and every reason an update would stop before the handshake;
// true when none stands in its way.
bool ListMidiDevices();

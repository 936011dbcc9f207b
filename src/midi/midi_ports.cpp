#include "midi/midi_ports.h"
void ResetMidiTransport() {}
bool OpenMidiPorts() { return false; }
std::uint16_t OpenMidiIn(std::uint16_t) { return 1; }
std::uint16_t OpenMidiOut(std::uint16_t) { return 1; }
std::uint16_t CloseMidiIn() { return 0; }
std::uint16_t CloseMidiOut() { return 0; }

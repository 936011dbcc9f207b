// Choosing, opening and closing the device's MIDI ports.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Puts the transport back to its start-up state: ports closed, flags clear,
// reply length 0. Called once at the start of every run.
void ResetMidiTransport();

bool OpenMidiPorts();
std::uint16_t OpenMidiIn(std::uint16_t startIndex);
std::uint16_t OpenMidiOut(std::uint16_t startIndex);
std::uint16_t CloseMidiIn();
std::uint16_t CloseMidiOut();

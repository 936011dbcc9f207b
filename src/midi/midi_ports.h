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

// Whether the system has said that the device is gone, or the input has gone
// too long without a buffer; the message that says which side, for the run's end.
bool MidiPortLost();
const char* LostPortMessage();

// A reset or close that outlasted its bound is still held by a driver
// thread: the process must end without waiting for it.
bool MidiCallStillHeld();

// What ends the run when a stop was asked for (Ctrl+C on Windows): it never
// returns. Taken at the sender's calls and at each of the main thread's polls.
using StopEnding = void (*)();
void SetStopEnding(StopEnding ending);
void TakeStopIfAsked();

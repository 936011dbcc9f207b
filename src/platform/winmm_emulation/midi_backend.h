// What stands below the multimedia MIDI calls off Windows: a MIDI system of
// devices, ports that open, carry bytes and close, and nothing of headers or
// queues. The calls themselves, with every rule of theirs, are written once
// (winmm_ports.cpp); each program links exactly one backend of these free
// functions: the product's (JACK, the ALSA sequencer through RtMidi, or no
// system at all), the tests' scriptable one, or the benchmark's loopback.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/winmm_emulation/winmm_api.h"

namespace midi_backend {

enum class Side {
  Input,   // devices the updater reads from
  Output,  // devices it writes to
};

// A backend's open ports, of its own making; the calls above keep them
// beside their handles and never look inside.
struct Input;
struct Output;

// The devices of one side, counted afresh; an index keeps its meaning until
// the next count.
unsigned DeviceCount(Side side);
// False when the index is past the list as last counted. The name fits szPname.
bool DeviceName(Side side, UINT_PTR device, std::string& name);
// The device interface path of the port, "" where the system tells none;
// false when the index is past the list.
bool DevicePath(Side side, UINT_PTR device, std::string& path);

// Opens the device's port. Incoming System Exclusive messages go to
// winmm_ports::Deliver with owner, on a thread not the caller's, until
// CloseInput has returned true. On failure the result says why; ownerKept
// says whether the system may still deliver to owner (it then stays, deaf).
MMRESULT OpenInput(HMIDIIN owner, UINT device, Input*& input, bool& ownerKept);
// Input is taken from here on, or not: refused with the result.
MMRESULT StartInput(Input* input);
// Runs job where input is delivered and returns once it has run: buffers
// handed back at a reset reach the callback as delivered ones do.
void OnInputThread(Input* input, const std::function<void()>& job);
// False when the system kept the port: owner must then stay, deaf.
bool CloseInput(Input* input);

// owner is the handle the port will have: a scripted system names it so.
MMRESULT OpenOutput(HMIDIOUT owner, UINT device, Output*& output);
// One whole message, on its way before this returns.
MMRESULT Send(Output* output, const unsigned char* bytes, std::size_t length);
// False when the system kept the port.
bool CloseOutput(Output* output);
// Whether other programs send to the device this output sends to, their
// names joined into names (see MidiOutSharedWith, platform.h).
bool SharedWith(Output* output, char* names, std::size_t size);

}  // namespace midi_backend

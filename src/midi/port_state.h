// The transport's port state, shared by the port functions, the sender and
// the input callback (which runs on the system's MIDI input thread).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

struct PortState {
  std::atomic<HMIDIIN> input;
  HMIDIOUT output;
  // The only record of whether a port is open; the callback reads inputOpen.
  std::atomic<std::uint8_t> inputOpen;
  std::uint8_t outputOpen;
  // Callbacks between their test of inputOpen and their midiInAddBuffer: the
  // close waits for none to be left before it resets the port.
  std::atomic<int> callbacksInFlight;
};

extern PortState g_ports;

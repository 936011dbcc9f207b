// The transport's port state, shared by the port functions, the sender and
// the callbacks (which run on the system's MIDI threads).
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
  // When the pause after the output's last chunk ended, on
  // MonotonicMicroseconds' clock; 0 before the open port's first chunk.
  std::uint64_t lastPauseEnd;
  // Callbacks between their test of inputOpen and their midiInAddBuffer: the
  // close waits for none to be left before it resets the port.
  std::atomic<int> callbacksInFlight;
  // The system said the device is gone (MIM_CLOSE, MOM_CLOSE while open), or
  // the input went without a buffer too long: the run ends with the missing
  // message of that side.
  std::atomic<std::uint8_t> inputGone;
  std::atomic<std::uint8_t> outputGone;
  // The input's one buffer is not queued: its hand-back could not be queued
  // again. Taken by whoever queues it (the callback or the main thread).
  std::atomic<std::uint8_t> bufferOut;
  std::atomic<std::uint8_t> requeueing;
  // A message the output never let go of: the close resets the port first.
  std::atomic<std::uint8_t> outputHeld;
  // Set while the output is ours: a MOM_CLOSE then means the device is gone.
  std::atomic<std::uint8_t> outputListening;
  // A reset or close that outlasted its bound is still held by the driver.
  std::atomic<std::uint8_t> callHeld;
};

extern PortState g_ports;

// Runs on JACK's process threads, the realtime threads of our clients, and
// nowhere else: nothing here blocks, allocates, locks or logs. It moves
// messages between the ports and the rings that the layer's other threads
// fill and empty; a cycle that finds no room or no whole message leaves the
// rest for a later cycle.
#pragma once

#include <jack/jack.h>
#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/jack/byte_ring.h"

namespace midi_layer {

// Each message in a ring is its length, then its bytes.
using CycleLength = std::uint32_t;

// What an input port's cycles take in, for the delivery thread.
struct InputCycles {
  // Registered once the client is active (a program that connects itself
  // to a port of a client not yet active can hold jackd 1.9.21's activation
  // of it past any bound); never changed after. The cycles take nothing in
  // until it is there.
  std::atomic<jack_port_t*> port{nullptr};
  ByteRing incoming;
  sem_t arrived;  // posted by a cycle that took events in

  // Only the module's replies count: once a source is set, a cycle takes its
  // events in only while the port's one connection is from that source, and
  // none at all once the source has gone. The name is written into the slot
  // not in use and then published by its index (-1: no source yet).
  static constexpr std::size_t kNameRoom = 320;
  char sources[2][kNameRoom] = {};
  std::atomic<int> source{-1};
  std::atomic<bool> deaf{false};

  InputCycles() { sem_init(&arrived, 0, 0); }
};

// What an output port's cycles send, from the senders' ring.
struct OutputCycles {
  jack_client_t* client = nullptr;          // the port's, for its frame clock; set before the activation
  std::atomic<jack_port_t*> port{nullptr};  // as InputCycles::port
  ByteRing outgoing;
  std::atomic<jack_nframes_t> gap{48};    // frames from one message to the next on the wire
  std::atomic<bool> cycleChanged{false};  // its size changed since the last cycle that sent
  jack_nframes_t nextFrame = 0;           // the cycles' alone: the earliest for the next message
  bool held = true;                       // theirs too: the port's buffer may hold the last cycle's events
};

// Process callbacks, self being the struct each is named after.
int ProcessInput(jack_nframes_t frames, void* self);
int ProcessOutput(jack_nframes_t frames, void* self);

}  // namespace midi_layer

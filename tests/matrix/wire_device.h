// A module on a JACK server that the test scripts byte by byte: a client of
// the module's name with the ports "MIDI In" and "MIDI Out", the substitute
// device behind them, and each of its replies turned into whatever events a
// test wants on the wire (noise around it, pieces of it, copies of it).
#pragma once

#include <jack/jack.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/substitute_device.h"

namespace wire {

using Bytes = std::vector<std::uint8_t>;

// One JACK MIDI event, sent this long after the reply it stands for is due.
struct Event {
  Bytes bytes;
  std::chrono::microseconds after{0};
};

// What goes on the wire for one of the device's replies; answer counts them
// from 1 (the handshake's first).
using Dress = std::function<std::vector<Event>(const Bytes& reply, unsigned answer)>;

// The reply as it is, in one event.
std::vector<Event> AsItIs(const Bytes& reply, unsigned answer);

class WireDevice {
 public:
  // On the server named, once ready() says so.
  WireDevice(const std::string& server, device::Config config, Dress dress);
  ~WireDevice();
  WireDevice(const WireDevice&) = delete;
  WireDevice& operator=(const WireDevice&) = delete;

  bool ready() const { return client_ != nullptr; }
  // Sends events at once, outside any reply (as a test of the layer alone).
  void Send(const std::vector<Event>& events);
  // Waits until everything scheduled has gone out; false past the limit.
  bool Drained(std::chrono::milliseconds limit);
  Bytes AcceptedImage();
  std::map<unsigned, std::uint8_t> LastWords();
  // Events the cycles could not place (the port's buffer was full) and
  // carried to a later cycle.
  unsigned carried();

 private:
  using Clock = std::chrono::steady_clock;
  static int Process(jack_nframes_t frames, void* self);
  void Work();
  void Schedule(Clock::time_point at, const std::vector<Event>& events);

  device::SubstituteDevice device_;  // the worker's, and under mutex_ for readers
  Dress dress_;
  unsigned answers_ = 0;

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Bytes> inbox_;  // whole messages from the updater
  std::multimap<Clock::time_point, Bytes> due_;
  bool stopping_ = false;
  unsigned carried_ = 0;
  std::thread worker_;

  // Set before the activation, which starts the process cycles.
  jack_client_t* client_ = nullptr;
  jack_port_t* in_ = nullptr;
  jack_port_t* out_ = nullptr;
};

}  // namespace wire

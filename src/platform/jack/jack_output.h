// Output to JACK through the output's client (jack_client.h), where
// RtMidi falls short: its JACK output waits for ring-buffer space without
// end, which never comes once the server is gone, frees its ring while its
// client is still active, and sends whatever is queued at the start of the
// next cycle, two chunks at the same frame. Here every wait is bounded, a
// lost server or device is an error, and messages keep their spacing.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/jack/jack_client.h"

namespace midi_layer {

// The client's output port, one holder at a time.
class JackOutput {
 public:
  // Connected to destination (a full JACK port name) and ready to carry
  // messages; null with error Busy while another output is open, NoDevice
  // when any step fails, and always where JACK is not built in.
  static std::unique_ptr<JackOutput> Open(const std::string& destination, JackError& error);
  // What is queued goes out first.
  ~JackOutput();
  JackOutput(const JackOutput&) = delete;
  JackOutput& operator=(const JackOutput&) = delete;

  // Hands one whole message to the process cycles, as QueueJackMessage
  // does; NoDevice also when the destination is gone.
  JackError Send(const unsigned char* bytes, std::size_t length);

 private:
  explicit JackOutput(std::string destination) : destination_(std::move(destination)) {}
  bool DestinationConnected();
  std::string destination_;
  unsigned disconnectionsSeen_ = 0;
  std::chrono::steady_clock::time_point lookUntil_ = std::chrono::steady_clock::time_point::max();
};

// Closes the output within kCloseLimit; false when the server kept it.
bool CloseWithin(std::unique_ptr<JackOutput> output);

}  // namespace midi_layer

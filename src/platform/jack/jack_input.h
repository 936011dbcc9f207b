// Input from JACK through the input's client (jack_client.h): what its
// process cycles take in goes to the receiver on the layer's delivery thread,
// neither the main thread nor the process cycles.
#pragma once

#include <memory>
#include <string>

#include "platform/jack/jack_client.h"

namespace midi_layer {

// The client's input port, one holder at a time.
class JackInput {
 public:
  // Connected from source (a full JACK port name), each message to receiver
  // from then on; null with error Busy while another input is open, NoDevice
  // when any step fails, and always where JACK is not built in.
  static std::unique_ptr<JackInput> Open(const std::string& source, JackReceiver receiver, JackError& error);
  // The receiver is called no more once it returns.
  ~JackInput();
  JackInput(const JackInput&) = delete;
  JackInput& operator=(const JackInput&) = delete;

 private:
  JackInput() = default;
};

// Closes the input within kCloseLimit; false when the server or a receiver
// under way kept it.
bool CloseWithin(std::unique_ptr<JackInput> input);

}  // namespace midi_layer

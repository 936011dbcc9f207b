// Output to JACK through libjack itself, where RtMidi falls short. Its JACK
// output waits for ring-buffer space without end, which never comes once the
// server is gone, and frees its ring while its client is still active. Here
// every wait is bounded, a lost server or device is an error, and the client
// is closed before what its process cycles read goes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace midi_layer {

class JackOutput {
 public:
  // A client of its own with one output port, connected to destination (a
  // full JACK port name) and ready to carry messages; null when any step
  // fails, and always where JACK is not built in.
  static std::unique_ptr<JackOutput> Open(const std::string& clientName, const std::string& destination);
  // A client of its own with one output port named portName, for others to
  // connect to (the substitute device's); messages sent while nothing is
  // connected are lost, as on a cable with nothing at its end.
  static std::unique_ptr<JackOutput> OpenVirtual(const std::string& clientName, const std::string& portName);
  ~JackOutput();
  JackOutput(const JackOutput&) = delete;
  JackOutput& operator=(const JackOutput&) = delete;

  // Hands one whole message to the next process cycles. 0 once it is queued;
  // MIDIERR_NODEVICE when the server or the destination is gone;
  // MMSYSERR_ERROR when no room came within the bound.
  MMRESULT Send(const unsigned char* bytes, std::size_t length);

 private:
  struct Client;  // the libjack side
  explicit JackOutput(std::unique_ptr<Client> client);
  std::unique_ptr<Client> client_;
};

// Closes the output (its client first, so no process cycle is still reading
// what goes with it) within kCloseLimit; false when the server kept it.
bool CloseWithin(std::unique_ptr<JackOutput> output);
// Closes every output still open, as an interrupt does; their holders never
// use them again.
void CloseEveryJackOutput();

}  // namespace midi_layer

// The updater's input on the ALSA sequencer, a client of its own rather than
// RtMidi's, for two things RtMidi hides:
//  - where each event comes from: only the module's port is heard; any other
//    client can send to a port by its address, subscribed or not, and what
//    it sends never counts as a reply;
//  - the sequencer's announcements: the module's client or port leaving, or
//    its connection to us being cut, is noted as it happens, and its address
//    stays gone for the rest of the run even if a client of the same names
//    takes its place (a module that rebooted has forgotten the records).
// The port can be written only by its own client's subscriptions and is kept
// from export, so no other program can connect itself to it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace midi_layer {

using AlsaReceiver = std::function<void(const unsigned char* bytes, std::size_t length)>;

class AlsaInput {
 public:
  // Connected from source (RtMidi's name of the module's port, ending "C:P"),
  // each whole System Exclusive message from that port alone to receiver,
  // on a thread of its own. Null when any step fails, and always where ALSA
  // is not built in.
  static std::unique_ptr<AlsaInput> Open(const std::string& source, AlsaReceiver receiver);
  // The receiver is called no more once it returns.
  ~AlsaInput();
  AlsaInput(const AlsaInput&) = delete;
  AlsaInput& operator=(const AlsaInput&) = delete;

  struct State;

 private:
  explicit AlsaInput(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The "C:P" that ends RtMidi's name of an ALSA port.
bool AlsaAddressOf(const std::string& rtmidiName, int& client, int& port);

// Whether an input watching the sequencer is open in this process; then
// AlsaAddressGone answers without asking the sequencer.
bool AlsaWatching();

// Whether the port at that address (RtMidi's name), or its whole client, went
// away since the input was opened.
bool AlsaAddressGone(const std::string& rtmidiName);

}  // namespace midi_layer

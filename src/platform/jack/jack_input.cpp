/*
 * Claims the single input with a flag, sets the receiver before connecting, and undoes both in the
 * destructor.
 */
#include "platform/jack/jack_input.h"

#include <atomic>

#include "platform/midi_common/bounded_jobs.h"

namespace midi_layer {
namespace {

std::atomic<bool> g_held{false};

}  // namespace

std::unique_ptr<JackInput> JackInput::Open(const std::string& source, JackReceiver receiver,
                                           JackError& error) {
  error = JackError::Busy;
  if (g_held.exchange(true)) return nullptr;
  std::unique_ptr<JackInput> input(new JackInput);
  // Receiving before the connection: nothing that comes through it is lost.
  SetJackReceiver(std::move(receiver));
  error = ConnectJack(JackSide::Input, source) ? JackError::None : JackError::NoDevice;
  // The destructor clears the receiver and g_held, so a failed connection does not leave later
  // opens Busy.
  if (error != JackError::None) input.reset();
  return input;
}

JackInput::~JackInput() {
  // Before the flag is freed: a new Open could otherwise lose the receiver it had just set.
  SetJackReceiver(nullptr);
  g_held.store(false);
}

bool CloseWithin(std::unique_ptr<JackInput> input) { return !input || DestroyWithin(std::move(input)); }

}  // namespace midi_layer

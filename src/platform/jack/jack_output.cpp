#include "platform/jack/jack_output.h"

#include <atomic>
#include <chrono>

#include "platform/jack/jack_client.h"
#include "platform/midi_common/bounded_jobs.h"

namespace midi_layer {
namespace {

// Queued messages leave a millisecond apart: a whole ring of them is gone
// well within this.
constexpr auto kDrainWait = std::chrono::milliseconds(1000);
// Far beyond the cycle or two from a disconnection's notice to its switch.
constexpr auto kLookAfterDisconnection = std::chrono::milliseconds(1000);

std::atomic<bool> g_held{false};

}  // namespace

std::unique_ptr<JackOutput> JackOutput::Open(const std::string& destination, JackError& error) {
  error = JackError::Busy;
  if (g_held.exchange(true)) return nullptr;
  std::unique_ptr<JackOutput> output(new JackOutput(destination));
  error = ConnectJack(JackSide::Output, destination) ? JackError::None : JackError::NoDevice;
  if (error != JackError::None) output.reset();
  return output;
}

JackOutput::~JackOutput() {
  WaitForJackQueueToEmpty(kDrainWait);
  g_held.store(false);
}

// The destination's client closing takes its connections with it. Reading
// the graph for it costs a search by name through every port, on every chunk;
// so it is read only for a while after the server has told of a disconnection
// anywhere (its notice and the graph's switch come in either order), and
// until the first send.
bool JackOutput::DestinationConnected() {
  const unsigned disconnections = JackDisconnections();
  const auto now = std::chrono::steady_clock::now();
  if (disconnections != disconnectionsSeen_) {
    disconnectionsSeen_ = disconnections;
    lookUntil_ = now + kLookAfterDisconnection;
  }
  if (now >= lookUntil_) return true;
  if (!JackConnectedTo(JackSide::Output, destination_)) return false;
  if (lookUntil_ == std::chrono::steady_clock::time_point::max()) lookUntil_ = now;
  return true;
}

JackError JackOutput::Send(const unsigned char* bytes, std::size_t length) {
  if (JackServerGone()) return JackError::NoDevice;
  std::string other;
  if (JackNoticeSeen(other) == JackNotice::ModuleGone || !DestinationConnected()) {
    return JackError::NoDevice;
  }
  return QueueJackMessage(bytes, length);
}

bool CloseWithin(std::unique_ptr<JackOutput> output) { return !output || DestroyWithin(std::move(output)); }

}  // namespace midi_layer

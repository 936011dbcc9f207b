#include "platform/rtmidi/jack_output.h"

#include <atomic>
#include <chrono>

#include "platform/rtmidi/bounded_jobs.h"
#include "platform/rtmidi/jack_client.h"

namespace midi_layer {
namespace {

// Queued messages leave a millisecond apart: a whole ring of them is gone
// well within this.
constexpr auto kDrainWait = std::chrono::milliseconds(1000);

std::atomic<bool> g_held{false};

}  // namespace

std::unique_ptr<JackOutput> JackOutput::Open(const std::string& destination, MMRESULT& result) {
  result = MMSYSERR_ALLOCATED;
  if (g_held.exchange(true)) return nullptr;
  std::unique_ptr<JackOutput> output(new JackOutput(destination));
  result = ConnectJack(JackSide::Output, destination) ? MMSYSERR_NOERROR : MIDIERR_NODEVICE;
  if (result != MMSYSERR_NOERROR) output.reset();
  return output;
}

std::unique_ptr<JackOutput> JackOutput::OpenVirtual() {
  if (g_held.exchange(true)) return nullptr;
  return std::unique_ptr<JackOutput>(new JackOutput(std::string()));
}

JackOutput::~JackOutput() {
  if (!destination_.empty()) WaitForJackQueueToEmpty(kDrainWait);
  g_held.store(false);
}

MMRESULT JackOutput::Send(const unsigned char* bytes, std::size_t length) {
  if (JackServerGone()) return MIDIERR_NODEVICE;
  // The destination's client closing takes its connections with it.
  if (!destination_.empty() && !JackConnectedTo(JackSide::Output, destination_)) return MIDIERR_NODEVICE;
  return QueueJackMessage(bytes, length);
}

bool CloseWithin(std::unique_ptr<JackOutput> output) { return !output || DestroyWithin(std::move(output)); }

}  // namespace midi_layer

#include "platform/alsa/rtmidi_objects.h"

#include <mutex>

#include "platform/alsa/rtmidi_handles.h"
#include "platform/midi_common/bounded_jobs.h"
#include "platform/midi_common/midi_system.h"

namespace midi_layer {
namespace {

// The objects handed out and not yet closed. Never destroyed: a job left
// behind, or an interrupt, may still come to them once the exit has begun.
template <typename Port>
OpenHandles<Port*>& Live() {
  static auto* const live = new OpenHandles<Port*>;
  return *live;
}

void IgnoreError(RtMidiError::Type, const std::string&, void*) {}

template <typename Port>
std::unique_ptr<Port> MakeNow(MidiSystem system, const std::string& clientName, RtMidiErrorCallback onError,
                              void* userData) {
  try {
    auto port = std::make_unique<Port>(RtMidiApiOf(system), clientName);
    port->setErrorCallback(onError != nullptr ? onError : IgnoreError, userData);
    return port;
  } catch (...) {
    return nullptr;
  }
}

template <typename Port>
std::unique_ptr<Port> Make(const std::string& clientName, RtMidiErrorCallback onError, void* userData) {
  // JACK is spoken through the layer's own clients (jack_client.h): an
  // RtMidi object there would be a client more.
  const MidiSystem system = ActiveSystem();
  if (system == MidiSystem::None || system == MidiSystem::Jack) return nullptr;
  struct Made {
    std::mutex mutex;
    std::unique_ptr<Port> port;
    bool taken = false;  // the caller gave up: what is made late is closed again
  };
  auto made = std::make_shared<Made>();
  const bool inTime = RunWithin(kOpenLimit, [made, system, clientName, onError, userData] {
    std::unique_ptr<Port> port = MakeNow<Port>(system, clientName, onError, userData);
    std::lock_guard<std::mutex> lock(made->mutex);
    if (made->taken) return;  // port goes with this thread
    made->port = std::move(port);
  });
  std::lock_guard<std::mutex> lock(made->mutex);
  made->taken = true;
  if (!inTime) return nullptr;
  if (made->port) Live<Port>().Add(made->port.get());
  return std::move(made->port);
}

}  // namespace

std::unique_ptr<RtMidiIn> MakeMidiIn(const std::string& clientName, RtMidiErrorCallback onError,
                                     void* userData) {
  return Make<RtMidiIn>(clientName, onError, userData);
}

std::unique_ptr<RtMidiOut> MakeMidiOut(const std::string& clientName, RtMidiErrorCallback onError,
                                       void* userData) {
  return Make<RtMidiOut>(clientName, onError, userData);
}

bool CloseWithin(std::unique_ptr<RtMidiIn> port) { return CloseLive(Live<RtMidiIn>(), std::move(port)); }
bool CloseWithin(std::unique_ptr<RtMidiOut> port) { return CloseLive(Live<RtMidiOut>(), std::move(port)); }

void CloseEveryRtMidi() {
  CloseEveryLive(Live<RtMidiIn>());
  CloseEveryLive(Live<RtMidiOut>());
}

bool FindPortNumber(RtMidi& rtmidi, const std::string& id, unsigned& number) {
  try {
    const unsigned count = rtmidi.getPortCount();
    for (unsigned i = 0; i < count; ++i) {
      if (rtmidi.getPortName(i) == id) {
        number = i;
        return true;
      }
    }
  } catch (...) {
  }
  return false;
}

}  // namespace midi_layer

#include "platform/rtmidi/midi_system.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "platform/rtmidi/system_libraries.h"

namespace midi_layer {
namespace {

// The jobs of RunWithin now running, those left behind by their caller too.
struct Jobs {
  std::mutex mutex;
  std::condition_variable ended;
  unsigned running = 0;
};

// The RtMidi objects handed out and not yet closed.
struct Live {
  std::mutex mutex;
  std::set<RtMidiIn*> ins;
  std::set<RtMidiOut*> outs;
  std::set<RtMidiIn*>& Of(RtMidiIn*) { return ins; }
  std::set<RtMidiOut*>& Of(RtMidiOut*) { return outs; }
};

// Never destroyed: a job left behind, or an interrupt, may still come to them
// once the exit has begun.
Jobs& TheJobs() {
  static Jobs* const jobs = new Jobs;
  return *jobs;
}
Live& TheLive() {
  static Live* const live = new Live;
  return *live;
}

template <typename Port>
void MarkLive(Port* port) {
  if (port == nullptr) return;
  Live& live = TheLive();
  std::lock_guard<std::mutex> lock(live.mutex);
  live.Of(port).insert(port);
}

// True when the caller now owns the closing; false when it was closed already.
template <typename Port>
bool TakeLive(Port* port) {
  Live& live = TheLive();
  std::lock_guard<std::mutex> lock(live.mutex);
  return live.Of(port).erase(port) != 0;
}

// RtMidi does not choose for us: with its default it throws when ALSA is
// missing, even with a JACK server running. So each system is asked in turn.
MidiSystem ChooseSystem() {
  QuietMidiLibraries();
  if (AlsaSequencerOpens()) return MidiSystem::AlsaSequencer;
#if defined(__MACOSX_CORE__)
  return MidiSystem::CoreMidi;
#else
  // A server that does not answer counts as none.
  auto running = std::make_shared<std::atomic<bool>>(false);
  if (RunWithin(kOpenLimit, [running] { running->store(JackServerRunning()); }) && running->load()) {
    return MidiSystem::Jack;
  }
  return MidiSystem::None;
#endif
}

void IgnoreError(RtMidiError::Type, const std::string&, void*) {}

void NoteError(RtMidiError::Type type, const std::string&, void* failed) {
  if (type != RtMidiError::DEBUG_WARNING) *static_cast<bool*>(failed) = true;
}

// RtMidi opens its JACK client once, when it is made, and quietly goes on
// without one if that fails; each later call tries again and reports through
// the error callback. So a call that reports nothing means the client is there.
template <typename Port>
bool HasJackClient(Port& port) {
  bool failed = false;
  for (int attempt = 1; attempt <= kJackOpenAttempts; ++attempt) {
    PauseBeforeJackAttempt(attempt);
    failed = false;
    port.setErrorCallback(NoteError, &failed);
    port.getPortCount();
    if (!failed) return true;
  }
  return false;
}

template <typename Port>
std::unique_ptr<Port> MakeNow(MidiSystem system, const std::string& clientName, RtMidiErrorCallback onError,
                              void* userData) {
  try {
    auto port = std::make_unique<Port>(RtMidiApiOf(system), clientName);
    if (system == MidiSystem::Jack && !HasJackClient(*port)) return nullptr;
    port->setErrorCallback(onError != nullptr ? onError : IgnoreError, userData);
    return port;
  } catch (...) {
    return nullptr;
  }
}

template <typename Port>
std::unique_ptr<Port> Make(const std::string& clientName, RtMidiErrorCallback onError, void* userData) {
  const MidiSystem system = ActiveSystem();
  if (system == MidiSystem::None) return nullptr;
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
  MarkLive(made->port.get());
  return std::move(made->port);
}

template <typename Port>
bool DestroyWithinLimit(std::unique_ptr<Port> port) {
  // The job holds the only reference, so the object goes on its thread.
  std::shared_ptr<Port> shared(std::move(port));
  return RunWithin(kCloseLimit, [only = std::move(shared)]() mutable { only.reset(); });
}

template <typename Port>
bool CloseWithinLimit(std::unique_ptr<Port> port) {
  if (!port) return true;
  if (!TakeLive(port.get())) {
    port.release();  // closed at an interrupt already
    return true;
  }
  return DestroyWithinLimit(std::move(port));
}

template <typename Port>
void CloseEveryLive() {
  std::set<Port*> taken;
  {
    Live& live = TheLive();
    std::lock_guard<std::mutex> lock(live.mutex);
    taken.swap(live.Of(static_cast<Port*>(nullptr)));
  }
  for (Port* port : taken) DestroyWithinLimit(std::unique_ptr<Port>(port));
}

}  // namespace

bool RunWithin(std::chrono::milliseconds limit, std::function<void()> job) {
  struct Run {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
  };
  auto run = std::make_shared<Run>();
  Jobs& jobs = TheJobs();
  {
    std::lock_guard<std::mutex> lock(jobs.mutex);
    ++jobs.running;
  }
  try {
    std::thread([run, job = std::move(job), &jobs]() mutable {
      job();
      job = nullptr;  // what it captured goes with it
      {
        std::lock_guard<std::mutex> lock(jobs.mutex);
        if (--jobs.running == 0) jobs.ended.notify_all();
      }
      std::lock_guard<std::mutex> lock(run->mutex);
      run->done = true;
      run->finished.notify_all();
    }).detach();
  } catch (...) {
    std::lock_guard<std::mutex> lock(jobs.mutex);
    if (--jobs.running == 0) jobs.ended.notify_all();
    return false;  // no thread to be had
  }
  std::unique_lock<std::mutex> lock(run->mutex);
  return run->finished.wait_for(lock, limit, [&] { return run->done; });
}

bool WaitForJobsToEnd(std::chrono::milliseconds limit) {
  Jobs& jobs = TheJobs();
  std::unique_lock<std::mutex> lock(jobs.mutex);
  return jobs.ended.wait_for(lock, limit, [&] { return jobs.running == 0; });
}

bool CloseWithin(std::unique_ptr<RtMidiIn> port) { return CloseWithinLimit(std::move(port)); }
bool CloseWithin(std::unique_ptr<RtMidiOut> port) { return CloseWithinLimit(std::move(port)); }

void CloseEveryRtMidi() {
  CloseEveryLive<RtMidiIn>();
  CloseEveryLive<RtMidiOut>();
}

MidiSystem ActiveSystem() {
  static const MidiSystem system = ChooseSystem();
  return system;
}

std::string OwnClientName() {
  if (ActiveSystem() != MidiSystem::Jack) return kOwnClientName;
  return std::string(kOwnClientName) + "-" + std::to_string(getpid());
}

RtMidi::Api RtMidiApiOf(MidiSystem system) {
  switch (system) {
    case MidiSystem::AlsaSequencer:
      return RtMidi::LINUX_ALSA;
    case MidiSystem::Jack:
      return RtMidi::UNIX_JACK;
    case MidiSystem::CoreMidi:
      return RtMidi::MACOSX_CORE;
    case MidiSystem::None:
      break;
  }
  return RtMidi::RTMIDI_DUMMY;
}

const char* SystemName(MidiSystem system) {
  switch (system) {
    case MidiSystem::AlsaSequencer:
      return "ALSA sequencer";
    case MidiSystem::Jack:
      return "JACK";
    case MidiSystem::CoreMidi:
      return "CoreMIDI";
    case MidiSystem::None:
      break;
  }
  return "none";
}

std::unique_ptr<RtMidiIn> MakeMidiIn(const std::string& clientName, RtMidiErrorCallback onError,
                                     void* userData) {
  return Make<RtMidiIn>(clientName, onError, userData);
}

std::unique_ptr<RtMidiOut> MakeMidiOut(const std::string& clientName, RtMidiErrorCallback onError,
                                       void* userData) {
  return Make<RtMidiOut>(clientName, onError, userData);
}

}  // namespace midi_layer

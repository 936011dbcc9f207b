// The loopback as the backend below the product's own multimedia calls
// (winmm_ports.cpp): one input and one output device, both the substitute
// device.
#include "loopback_midi.h"

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "platform/winmm_emulation/midi_backend.h"
#include "platform/winmm_emulation/winmm_ports.h"

// The one port of each side; the loopback makes one of each and keeps it.
struct midi_backend::Input {
  HMIDIIN owner = nullptr;
};
struct midi_backend::Output {};

namespace loopback {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

constexpr char kDeviceName[] = "Korvanel III";

struct Due {
  std::vector<std::uint8_t> bytes;
  std::int64_t causedAtNs;  // 0 for replies waiting at the start
};

// What the input thread does, in time order; jobs due at one moment keep
// the order they came in.
struct World {
  std::mutex mutex;
  std::condition_variable wake;
  std::multimap<Clock::time_point, std::function<void()>> jobs;
  bool stopping = false;
  std::thread input;

  std::unique_ptr<device::SubstituteDevice> device;  // the main thread's alone
  midi_backend::Input inputPort;
  midi_backend::Output outputPort;

  Figures figures;
  double roundTripSumMs = 0;

  ~World() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    if (input.joinable()) input.join();
  }
};

World& W() {
  static World world;
  return world;
}

void RunInput() {
  World& w = W();
  std::unique_lock<std::mutex> lock(w.mutex);
  while (!w.stopping) {
    if (w.jobs.empty()) {
      w.wake.wait(lock);
      continue;
    }
    const auto next = w.jobs.begin();
    if (next->first > Clock::now()) {
      w.wake.wait_until(lock, next->first);
      continue;
    }
    std::function<void()> job = std::move(next->second);
    w.jobs.erase(next);
    lock.unlock();
    job();
    lock.lock();
  }
}

void Post(Clock::time_point at, std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(W().mutex);
    W().jobs.emplace(at, std::move(job));
  }
  W().wake.notify_all();
}

// On the input thread: the reply goes into the buffer queued first, as the
// system fills them; with none queued it is lost.
void Deliver(const Due& reply) {
  World& w = W();
  HMIDIIN owner = nullptr;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    owner = w.inputPort.owner;
  }
  if (owner == nullptr) return;
  const std::int64_t now = NowNs();
  if (winmm_ports::Deliver(owner, reply.bytes.data(), reply.bytes.size(), true) !=
      winmm_ports::Delivery::Taken)
    return;
  std::lock_guard<std::mutex> lock(w.mutex);
  w.figures.lastReplyNs = now;
  ++w.figures.replies;
  if (reply.causedAtNs != 0) w.roundTripSumMs += static_cast<double>(now - reply.causedAtNs) / 1e6;
}

void Schedule(const std::vector<device::Reply>& replies, std::int64_t causedAtNs) {
  const auto now = Clock::now();
  for (const device::Reply& reply : replies) {
    Due due{reply.bytes, causedAtNs};
    Post(now + std::chrono::milliseconds(reply.delayMs), [due] { Deliver(due); });
  }
}

}  // namespace

void Attach(const device::Config& config) {
  World& w = W();
  w.device = std::make_unique<device::SubstituteDevice>(config);
  w.input = std::thread(RunInput);
}

Figures Measured() {
  std::lock_guard<std::mutex> lock(W().mutex);
  Figures figures = W().figures;
  const std::uint64_t timed = figures.replies;
  if (timed != 0) figures.meanRoundTripMs = W().roundTripSumMs / static_cast<double>(timed);
  return figures;
}

std::vector<std::uint8_t> AcceptedImage() { return W().device->AcceptedImage(); }

}  // namespace loopback

using loopback::W;

namespace midi_backend {

constexpr char kDeviceName[] = "Korvanel III";

unsigned DeviceCount(Side) { return 1; }

bool DeviceName(Side, UINT_PTR device, std::string& name) {
  if (device != 0) return false;
  name = kDeviceName;
  return true;
}

// No device interface paths: the names alone choose.
bool DevicePath(Side, UINT_PTR device, std::string& path) {
  path.clear();
  return device == 0;
}

MMRESULT OpenInput(HMIDIIN owner, UINT device, Input*& input, bool& ownerKept) {
  ownerKept = false;
  if (device != 0) return MMSYSERR_BADDEVICEID;
  std::lock_guard<std::mutex> lock(W().mutex);
  W().inputPort.owner = owner;
  input = &W().inputPort;
  return MMSYSERR_NOERROR;
}

MMRESULT StartInput(Input*) {
  loopback::Schedule(W().device->Start(), 0);
  return MMSYSERR_NOERROR;
}

// Runs on the input thread, between the deliveries; returns once it has.
void OnInputThread(Input*, const std::function<void()>& job) {
  std::mutex doneMutex;
  std::condition_variable doneWake;
  bool done = false;
  loopback::Post(loopback::Clock::now(), [&] {
    job();
    std::lock_guard<std::mutex> lock(doneMutex);
    done = true;
    doneWake.notify_all();
  });
  std::unique_lock<std::mutex> lock(doneMutex);
  doneWake.wait(lock, [&] { return done; });
}

// Nothing is delivered once this returns: the input thread runs the close
// as a job of its own, after any delivery under way.
bool CloseInput(Input* input) {
  OnInputThread(input, [] {
    std::lock_guard<std::mutex> lock(W().mutex);
    W().inputPort.owner = nullptr;
  });
  return true;
}

MMRESULT OpenOutput(HMIDIOUT, UINT device, Output*& output) {
  if (device != 0) return MMSYSERR_BADDEVICEID;
  output = &W().outputPort;
  return MMSYSERR_NOERROR;
}

// The message is in the device's hands when this returns, as a long message
// is in the port's once it is released.
MMRESULT Send(Output*, const unsigned char* bytes, std::size_t length) {
  const std::int64_t now = loopback::NowNs();
  {
    std::lock_guard<std::mutex> lock(W().mutex);
    if (W().figures.firstRequestNs == 0) W().figures.firstRequestNs = now;
  }
  const device::Delivery delivery = W().device->Receive(bytes, length);
  if (delivery.refused) return MMSYSERR_NODRIVER;
  loopback::Schedule(delivery.replies, now);
  return MMSYSERR_NOERROR;
}

bool CloseOutput(Output*) { return true; }
bool SharedWith(Output*, char*, std::size_t) { return false; }
MidiRunNotice Noticed(char*, std::size_t) { return MidiRunNotice::None; }

}  // namespace midi_backend

// The loopback answers within the call that sends: nothing to add.
std::uint16_t MidiTransportPolls() { return 0; }
bool MidiTransportSpacesMessages() { return false; }

// No console and no signals to take in the benchmark: the run ends by itself.
void HandleInterrupts(EndingSignalNotice) {}
void CloseEveryMidiClient() {}
const char* MidiSystemName(MidiSystemWording wording) {
  return wording == MidiSystemWording::Listed ? "the benchmark's loopback" : "in-process loopback";
}
bool StopRequested() { return false; }
void SetStopsTakenByPolls(bool) {}
void RunPauseCommand() {}
bool TakeUpdateTurn() { return true; }
void GiveBackUpdateTurn() {}

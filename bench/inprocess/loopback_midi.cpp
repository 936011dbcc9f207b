// The multimedia MIDI names over the loopback: one input and one output
// device, both the substitute device.
#include "loopback_midi.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/platform.h"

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
  MidiInProc callback = nullptr;
  DWORD_PTR instance = 0;
  bool started = false;
  std::deque<MIDIHDR*> queued;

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

HMIDIIN InHandle() { return reinterpret_cast<HMIDIIN>(static_cast<std::uintptr_t>(1)); }
HMIDIOUT OutHandle() { return reinterpret_cast<HMIDIOUT>(static_cast<std::uintptr_t>(2)); }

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
  MIDIHDR* header = nullptr;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    if (!w.started || w.queued.empty()) return;
    header = w.queued.front();
    w.queued.pop_front();
  }
  const std::size_t n = std::min<std::size_t>(reply.bytes.size(), header->dwBufferLength);
  std::memcpy(header->lpData, reply.bytes.data(), n);
  header->dwBytesRecorded = static_cast<DWORD>(n);
  header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
  const std::int64_t now = NowNs();
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.figures.lastReplyNs = now;
    ++w.figures.replies;
    if (reply.causedAtNs != 0) w.roundTripSumMs += static_cast<double>(now - reply.causedAtNs) / 1e6;
  }
  w.callback(InHandle(), MIM_LONGDATA, w.instance, reinterpret_cast<DWORD_PTR>(header), 0);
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

UINT midiInGetNumDevs() { return 1; }
UINT midiOutGetNumDevs() { return 1; }

MMRESULT midiInGetDevCapsA(UINT_PTR device, MIDIINCAPSA* caps, UINT) {
  if (device != 0) return MMSYSERR_BADDEVICEID;
  std::memset(caps, 0, sizeof *caps);
  std::strcpy(caps->szPname, loopback::kDeviceName);
  return MMSYSERR_NOERROR;
}

// No device interface paths: the names alone choose.
MMRESULT midiInMessage(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR) { return MMSYSERR_NOTSUPPORTED; }
MMRESULT midiOutMessage(HMIDIOUT, UINT, DWORD_PTR, DWORD_PTR) { return MMSYSERR_NOTSUPPORTED; }

MMRESULT midiOutGetDevCapsA(UINT_PTR device, MIDIOUTCAPSA* caps, UINT) {
  if (device != 0) return MMSYSERR_BADDEVICEID;
  std::memset(caps, 0, sizeof *caps);
  std::strcpy(caps->szPname, loopback::kDeviceName);
  return MMSYSERR_NOERROR;
}

MMRESULT midiInOpen(LPHMIDIIN port, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  if (device != 0) return MMSYSERR_BADDEVICEID;
  if ((flags & CALLBACK_TYPEMASK) != CALLBACK_FUNCTION || callback == 0) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> lock(W().mutex);
  W().callback = reinterpret_cast<MidiInProc>(callback);
  W().instance = instance;
  *port = loopback::InHandle();
  return MMSYSERR_NOERROR;
}

MMRESULT midiInPrepareHeader(HMIDIIN, LPMIDIHDR header, UINT) {
  header->dwFlags |= MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT midiInUnprepareHeader(HMIDIIN, LPMIDIHDR header, UINT) {
  if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
  header->dwFlags &= ~MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT midiInAddBuffer(HMIDIIN, LPMIDIHDR header, UINT) {
  if (!(header->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
  std::lock_guard<std::mutex> lock(W().mutex);
  header->dwFlags = (header->dwFlags | MHDR_INQUEUE) & ~MHDR_DONE;
  W().queued.push_back(header);
  return MMSYSERR_NOERROR;
}

MMRESULT midiInStart(HMIDIIN) {
  {
    std::lock_guard<std::mutex> lock(W().mutex);
    W().started = true;
  }
  loopback::Schedule(W().device->Start(), 0);
  return MMSYSERR_NOERROR;
}

MMRESULT midiInStop(HMIDIIN) {
  std::lock_guard<std::mutex> lock(W().mutex);
  W().started = false;
  return MMSYSERR_NOERROR;
}

// Every queued buffer comes back, empty, on the input thread; returns once it has.
MMRESULT midiInReset(HMIDIIN) {
  std::mutex doneMutex;
  std::condition_variable doneWake;
  bool done = false;
  loopback::Post(loopback::Clock::now(), [&] {
    std::deque<MIDIHDR*> returned;
    {
      std::lock_guard<std::mutex> lock(W().mutex);
      W().started = false;
      returned.swap(W().queued);
    }
    for (MIDIHDR* header : returned) {
      header->dwBytesRecorded = 0;
      header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
      W().callback(loopback::InHandle(), MIM_LONGDATA, W().instance, reinterpret_cast<DWORD_PTR>(header), 0);
    }
    std::lock_guard<std::mutex> lock(doneMutex);
    done = true;
    doneWake.notify_all();
  });
  std::unique_lock<std::mutex> lock(doneMutex);
  doneWake.wait(lock, [&] { return done; });
  return MMSYSERR_NOERROR;
}

MMRESULT midiInClose(HMIDIIN) {
  std::lock_guard<std::mutex> lock(W().mutex);
  return W().queued.empty() ? MMSYSERR_NOERROR : MIDIERR_STILLPLAYING;
}

MMRESULT midiOutOpen(LPHMIDIOUT port, UINT device, DWORD_PTR, DWORD_PTR, DWORD) {
  if (device != 0) return MMSYSERR_BADDEVICEID;
  *port = loopback::OutHandle();
  return MMSYSERR_NOERROR;
}

MMRESULT midiOutPrepareHeader(HMIDIOUT, LPMIDIHDR header, UINT) {
  header->dwFlags |= MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT, LPMIDIHDR header, UINT) {
  header->dwFlags &= ~MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

// The message is in the device's hands when this returns, as a long message
// is in the port's once it is released.
MMRESULT midiOutLongMsg(HMIDIOUT, LPMIDIHDR header, UINT) {
  const std::int64_t now = loopback::NowNs();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(header->lpData);
  {
    std::lock_guard<std::mutex> lock(W().mutex);
    if (W().figures.firstRequestNs == 0) W().figures.firstRequestNs = now;
  }
  const device::Delivery delivery = W().device->Receive(bytes, header->dwBufferLength);
  if (delivery.refused) return MMSYSERR_NODRIVER;
  loopback::Schedule(delivery.replies, now);
  header->dwFlags |= MHDR_DONE;
  return MMSYSERR_NOERROR;
}

MMRESULT midiOutReset(HMIDIOUT) { return MMSYSERR_NOERROR; }
MMRESULT midiOutClose(HMIDIOUT) { return MMSYSERR_NOERROR; }
// The loopback answers within the call that sends: nothing to add.
std::uint16_t MidiTransportPolls() { return 0; }

// No console and no signals to take in the benchmark: the run ends by itself.
void HandleInterrupts() {}
void RunPauseCommand() {}
bool TakeUpdateTurn() { return true; }
void GiveBackUpdateTurn() {}
bool MidiOutSharedWith(HMIDIOUT, char*, std::size_t) { return false; }

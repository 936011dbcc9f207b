#include "midi/sysex_output.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "midi/midi_ports.h"
#include "midi/port_state.h"
#include "shared/hex.h"

namespace {

using Clock = std::chrono::steady_clock;

MIDIHDR g_outputHeader;
// Kept beyond the call: should a port never let go, its header still points here.
std::uint8_t g_message[kMaxSysExPayload + 2];

// What the driver's thread tells the sender. Never destroyed: a driver may
// call back while the process ends.
struct Release {
  std::mutex mutex;
  std::condition_variable signal;
  bool done = false;
};

Release& TheRelease() {
  static Release* release = new Release;
  return *release;
}

// The call again after a 1 ms pause while the port says it is busy; tries
// and the first call's time are shared by the message's calls.
template <typename Call>
MMRESULT UnlessBusy(Call call, std::uint32_t& tries, Clock::time_point since) {
  for (;;) {
    const MMRESULT result = call();
    if (result != MIDIERR_NOTREADY) return result;
    if (++tries >= kBusyTries || Clock::now() - since >= std::chrono::seconds(1)) return result;
    Sleep(1);
  }
}

bool Gone() { return g_ports.outputGone.load(std::memory_order_acquire) != 0; }

// Until MOM_DONE, the header marked done or the port gone, for up to the
// limit. False when it was not let go.
bool AwaitDone() {
  Release& release = TheRelease();
  const auto flags = [] {
    return std::atomic_ref<DWORD>(g_outputHeader.dwFlags).load(std::memory_order_acquire);
  };
  std::unique_lock<std::mutex> lock(release.mutex);
  const auto until = Clock::now() + std::chrono::milliseconds(kReleaseLimitMs);
  while (!release.done) {
    if (Gone() || StopRequested()) return false;
    // A driver that sets the flag without a notice: it left a moment ago.
    if ((flags() & MHDR_DONE) != 0) break;
    // The flag is looked at every millisecond, the notice wakes at once.
    if (Clock::now() >= until) return false;
    release.signal.wait_for(lock, std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

void CALLBACK MidiOutCallback(HMIDIOUT, UINT notice, DWORD_PTR, DWORD_PTR param1, DWORD_PTR) {
  Release& release = TheRelease();
  if (notice == MOM_CLOSE) {
    // Our own close is no news; one while the port is ours is the device gone.
    if (g_ports.outputListening.load(std::memory_order_acquire) == 0) return;
    g_ports.outputGone.store(1, std::memory_order_release);
  } else if (notice != MOM_DONE || param1 != reinterpret_cast<DWORD_PTR>(&g_outputHeader)) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(release.mutex);
    if (notice == MOM_DONE) release.done = true;
  }
  release.signal.notify_all();
}

std::uint16_t SendSysEx(const std::uint8_t* data, std::uint16_t length) {
  // An over-long payload is not sent, and must not read as sent.
  if (length > kMaxSysExPayload) return MMSYSERR_INVALPARAM;
  TakeStopIfAsked();
  if (Gone() || g_ports.inputGone.load(std::memory_order_acquire) != 0) return MIDIERR_NODEVICE;

  g_message[0] = 0xF0;
  if (length > 0) std::memcpy(g_message + 1, data, length);
  g_message[length + 1] = 0xF7;

  HMIDIOUT port = g_ports.output;
  g_outputHeader.lpData = reinterpret_cast<char*>(g_message);
  g_outputHeader.dwBufferLength = static_cast<DWORD>(length + 2);
  g_outputHeader.dwFlags = 0;
  {
    std::lock_guard<std::mutex> lock(TheRelease().mutex);
    TheRelease().done = false;
  }

  std::uint32_t busy = 0;
  const Clock::time_point since = Clock::now();
  MMRESULT result = UnlessBusy(
      [port] { return midiOutPrepareHeader(port, &g_outputHeader, sizeof(MIDIHDR)); }, busy, since);
  if (result != MMSYSERR_NOERROR) return static_cast<std::uint16_t>(result);
  result = UnlessBusy([port] { return midiOutLongMsg(port, &g_outputHeader, sizeof(MIDIHDR)); }, busy, since);
  if (result != MMSYSERR_NOERROR) return static_cast<std::uint16_t>(result);

  if (!AwaitDone()) {
    TakeStopIfAsked();
    if (Gone()) return MIDIERR_NODEVICE;
    // The header stays the port's; the close's reset takes it back.
    g_ports.outputHeld.store(1, std::memory_order_release);
    return MIDIERR_STILLPLAYING;
  }
  MMRESULT released = midiOutUnprepareHeader(port, &g_outputHeader, sizeof(MIDIHDR));
  for (std::uint32_t tries = 1; released == MIDIERR_STILLPLAYING; ++tries) {
    if (tries == kReleaseTries) {
      g_ports.outputHeld.store(1, std::memory_order_release);
      return MIDIERR_STILLPLAYING;
    }
    Sleep(1);
    released = midiOutUnprepareHeader(port, &g_outputHeader, sizeof(MIDIHDR));
  }
  return MMSYSERR_NOERROR;
}

std::uint64_t ChunkPauseEnd(std::uint64_t sentAt) {
  constexpr std::uint64_t kPause = 1000;
  std::uint64_t& last = g_ports.lastPauseEnd;
  const bool inCadence = last != 0 && sentAt >= last && sentAt - last < kPause;
  last = (inCadence && MidiTransportSpacesMessages() ? last : sentAt) + kPause;
  return last;
}

void ByteToHex(std::uint8_t value, char* out) { PutHexDigits(value, out); }

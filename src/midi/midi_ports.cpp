#include "midi/midi_ports.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "midi/device_names.h"
#include "midi/midi_messages.h"
#include "midi/port_choice.h"
#include "midi/port_state.h"
#include "midi/port_trace.h"
#include "midi/reply_capture.h"
#include "midi/sysex_output.h"

PortState g_ports;

namespace {

StopEnding g_stopEnding = nullptr;

// A callback past its flag test may still be on its way to midiInAddBuffer;
// a buffer it queued after the reset would make the close be refused.
constexpr int kCallbackWaitPolls = 1000;
// The system may hand the buffer back a moment late; a refused close is tried again.
constexpr int kCloseAttempts = 10;

void WaitForCallbacks() {
  for (int poll = 0;
       poll < kCallbackWaitPolls && g_ports.callbacksInFlight.load(std::memory_order_seq_cst) != 0; ++poll) {
    Sleep(1);
  }
}

// A driver's reset or close may never return: each runs on a thread of its
// own and is given 5 s. One that outlasts it is left to the driver, and the
// process ends without it.
constexpr auto kCallBound = std::chrono::seconds(5);

template <typename Job>
bool WithinBound(Job job) {
  struct Finish {
    std::mutex mutex;
    std::condition_variable signal;
    bool done = false;
  };
  auto finish = std::make_shared<Finish>();
  std::thread([finish, job] {
    job();
    {
      std::lock_guard<std::mutex> lock(finish->mutex);
      finish->done = true;
    }
    finish->signal.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(finish->mutex);
  if (finish->signal.wait_for(lock, kCallBound, [&] { return finish->done; })) return true;
  g_ports.callHeld.store(1, std::memory_order_release);
  return false;
}

// Gives the input buffer back and closes the port. The flag goes first: the
// reset hands the buffer back through the callback, which must not queue it
// again; and a callback already past its flag test is waited for.
void ReleaseInputPort(HMIDIIN port) {
  g_ports.inputOpen.store(0, std::memory_order_seq_cst);
  WaitForCallbacks();
  midiInStop(port);
  for (int attempt = 1;; ++attempt) {
    midiInReset(port);
    midiInUnprepareHeader(port, &g_replyCapture.header, sizeof(MIDIHDR));
    if (midiInClose(port) != MIDIERR_STILLPLAYING || attempt == kCloseAttempts) return;
    Sleep(1);
  }
}

}  // namespace

void ResetMidiTransport() {
  g_ports.input.store(nullptr);
  g_ports.output = nullptr;
  g_ports.inputOpen.store(0);
  g_ports.outputOpen = 0;
  g_ports.callbacksInFlight.store(0);
  g_ports.inputGone.store(0);
  g_ports.outputGone.store(0);
  g_ports.bufferOut.store(0);
  g_ports.requeueing.store(0);
  g_ports.outputHeld.store(0);
  g_ports.outputListening.store(0);
  std::memset(g_replyCapture.buffer, 0, sizeof g_replyCapture.buffer);
  std::memset(g_replyCapture.incoming, 0, sizeof g_replyCapture.incoming);
  g_replyCapture.partialLength = 0;
  g_replyCapture.inReply = false;
  g_replyCapture.bufferlessPolls = 0;
  std::memset(&g_replyCapture.header, 0, sizeof g_replyCapture.header);
  g_replyCapture.length.store(0);
  g_replyCapture.storedStatus = 0;
  g_replyCapture.lostCount.store(0);
  g_replyCapture.mergedCount.store(0);
}

bool OpenMidiPorts() {
  // Two updaters on one module leave it with parts of two kits. The second
  // stops before it has asked the MIDI system anything: even a count of the
  // devices can start a client beside the first one's on a JACK server.
  // From here a stop is the main thread's to take: the ports it opens are closed first.
  SetStopsTakenByPolls(true);
  if (!TakeUpdateTurn()) {
    TraceVerdict(kAnotherUpdateMessage);
    std::printf("%s", kAnotherUpdateMessage);
    return false;
  }
  // The module is the one input that is a device (and named, with --device);
  // the search starts there.
  const PortPlan plan = ChoosePorts();
  TraceInputsCounted(static_cast<std::uint16_t>(plan.listedInputs), plan.inputCount, ChosenDeviceName());
  if (plan.inputCount == 0) {
    TraceVerdict(kNoDeviceMessage);
    std::printf("%s", kNoDeviceMessage);
    return false;
  }
  if (plan.inputCount > 1) {
    char words[sizeof kTooManyDevicesMessage + 8];
    std::snprintf(words, sizeof words, kTooManyDevicesMessage, plan.inputCount);
    TraceVerdict(words);
    std::printf("%s", words);
    return false;
  }
  const std::uint16_t inputStart = plan.inputStart;
  const std::uint16_t outputStart = plan.outputStart;
  TraceOutputChoice(outputStart, plan.outputWhy);
  if (OpenMidiIn(inputStart) != 0) {
    TraceVerdict(kInputMissingMessage);
    std::printf("%s", kInputMissingMessage);
    return false;
  }
  if (OpenMidiOut(outputStart) != 0) {
    TraceVerdict(kOutputMissingMessage);
    std::printf("%s", kOutputMissingMessage);
    return false;
  }
  // A sequencer's clock or notes between our chunks would reach the module as
  // part of its firmware stream.
  char others[256];
  if (MidiOutSharedWith(g_ports.output, others, sizeof others)) {
    char words[sizeof kSharedInputMessage + sizeof others];
    std::snprintf(words, sizeof words, kSharedInputMessage, others);
    TraceVerdict(words);
    std::printf("%s", words);
    return false;
  }
  return true;
}

std::uint16_t OpenMidiIn(std::uint16_t startIndex) {
  for (UINT index = startIndex;; ++index) {
    bool listed = false;
    const MIDIINCAPSA caps = InputCaps(index, &listed);
    // Past the list the open is tried, and its failure ends the search.
    if (listed && InputExclusion(index, caps.szPname) != PortExclusion::None) continue;
    HMIDIIN port = nullptr;
    const MMRESULT opened =
        midiInOpen(&port, index, reinterpret_cast<DWORD_PTR>(&MidiInCallback), 0, CALLBACK_FUNCTION);
    if (opened != MMSYSERR_NOERROR) {
      g_ports.inputOpen.store(0);
      return static_cast<std::uint16_t>(opened);
    }
    g_ports.input.store(port, std::memory_order_release);
    std::printf(kInputOpenMessage, caps.szPname);
    TracePortOpened("input", index, caps.szPname);

    MIDIHDR& header = g_replyCapture.header;
    header.lpData = reinterpret_cast<char*>(g_replyCapture.incoming);
    header.dwBufferLength = kReplyBufferSize;
    header.dwBytesRecorded = 0;
    header.dwFlags = 0;
    // An input without its buffer hears nothing: as good as missing.
    MMRESULT queued = midiInPrepareHeader(port, &header, sizeof(MIDIHDR));
    if (queued == MMSYSERR_NOERROR) queued = midiInAddBuffer(port, &header, sizeof(MIDIHDR));
    if (queued != MMSYSERR_NOERROR) {
      WithinBound([port] { ReleaseInputPort(port); });
      g_ports.input.store(nullptr);
      return static_cast<std::uint16_t>(queued);
    }

    // Set before the start, so the first message already finds it.
    g_ports.inputOpen.store(1, std::memory_order_release);
    const MMRESULT started = midiInStart(port);
    if (!IsSystemDevice(caps.szPname)) return static_cast<std::uint16_t>(started);

    // One buffer, one header: it may be queued on one port only.
    TracePortPassedOver("input", index, caps.szPname, "the system's own device");
    ReleaseInputPort(port);
  }
}

std::uint16_t OpenMidiOut(std::uint16_t startIndex) {
  for (UINT index = startIndex;; ++index) {
    bool listed = false;
    const MIDIOUTCAPSA caps = OutputCaps(index, &listed);
    if (listed && OutputExclusion(index, caps.szPname) != PortExclusion::None) continue;
    HMIDIOUT port = nullptr;
    // With a callback: the release of each message and the device's removal are told.
    const MMRESULT opened =
        midiOutOpen(&port, index, reinterpret_cast<DWORD_PTR>(&MidiOutCallback), 0, CALLBACK_FUNCTION);
    if (opened != MMSYSERR_NOERROR) {
      g_ports.outputOpen = 0;
      return static_cast<std::uint16_t>(opened);
    }
    g_ports.output = port;
    g_ports.lastPauseEnd = 0;
    std::printf(kOutputOpenMessage, caps.szPname);
    TracePortOpened("output", index, caps.szPname);

    g_ports.outputOpen = 1;
    if (!IsSystemDevice(caps.szPname)) {
      g_ports.outputListening.store(1, std::memory_order_release);
      return 0;
    }

    TracePortPassedOver("output", index, caps.szPname, "the system's own device");
    WithinBound([port] { midiOutClose(port); });
    g_ports.outputOpen = 0;
  }
}

std::uint16_t CloseMidiIn() {
  if (g_ports.inputOpen.load() == 0) return 0;
  HMIDIIN port = g_ports.input.load();
  WithinBound([port] { ReleaseInputPort(port); });
  return 1;
}

std::uint16_t CloseMidiOut() {
  if (g_ports.outputOpen == 0) return 0;
  g_ports.outputOpen = 0;
  g_ports.outputListening.store(0, std::memory_order_release);
  HMIDIOUT port = g_ports.output;
  // A message the port never let go of is taken back first, or the close is refused.
  const bool held = g_ports.outputHeld.load(std::memory_order_acquire) != 0;
  if (held && !WithinBound([port] { midiOutReset(port); })) return 1;
  WithinBound([port] { midiOutClose(port); });
  return 1;
}

bool MidiPortLost() {
  return g_ports.inputGone.load(std::memory_order_acquire) != 0 ||
         g_ports.outputGone.load(std::memory_order_acquire) != 0;
}

const char* LostPortMessage() {
  return g_ports.inputGone.load(std::memory_order_acquire) != 0 ? kInputMissingMessage
                                                                : kOutputMissingMessage;
}

bool MidiCallStillHeld() { return g_ports.callHeld.load(std::memory_order_acquire) != 0; }

void SetStopEnding(StopEnding ending) { g_stopEnding = ending; }

void TakeStopIfAsked() {
  if (g_stopEnding == nullptr || !StopRequested()) return;
  // Once: the ending's own closes come back through here.
  const StopEnding ending = g_stopEnding;
  g_stopEnding = nullptr;
  ending();
}

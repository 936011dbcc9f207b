// MIDI input ports with the multimedia interface's results, over RtMidi, or
// on JACK through the process's own client (jack_input.h). The caller's
// headers wait in a queue; each incoming System Exclusive message fills the
// first of them and goes back through the caller's callback (as an error when
// it was cut short), on RtMidi's input thread or the layer's delivery thread.
// The size arguments are not looked at: a caller may pass sizeof(MIDIHDR) or
// the 64 of 32-bit Windows. The device count and names: device_caps.cpp.
#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "platform/rtmidi/bounded_jobs.h"
#include "platform/rtmidi/incoming_sysex.h"
#include "platform/rtmidi/jack_input.h"
#include "platform/rtmidi/open_handles.h"
#include "platform/rtmidi/own_clients.h"
#include "platform/rtmidi/port_lists.h"
#include "platform/rtmidi/rtmidi_objects.h"

struct HMIDIIN__ {
  std::unique_ptr<RtMidiIn> rtmidi;              // where JACK is not the system
  std::unique_ptr<midi_layer::JackInput> jack;
  MidiInProc callback = nullptr;
  DWORD_PTR instance = 0;
  std::atomic<bool> failed{false};  // RtMidi reported an error since last cleared

  std::mutex mutex;  // guards what follows; never held while the callback runs
  std::deque<MIDIHDR*> queue;
  bool started = false;
  bool closing = false;
};

namespace {

using midi_layer::Direction;

// Every port handed out and not yet closed: whatever is still open at exit is
// closed before the libraries go.
class OpenPorts : public midi_layer::OpenHandles<HMIDIIN> {
 public:
  ~OpenPorts() {
    for (HMIDIIN port : TakeAll()) {
      {
        std::lock_guard<std::mutex> lock(port->mutex);
        port->started = false;
        port->closing = true;
      }
      midi_layer::CloseWithin(std::move(port->rtmidi));
      midi_layer::CloseWithin(std::move(port->jack));
    }
  }
};

OpenPorts& Ports() {
  static OpenPorts ports;
  return ports;
}

void Notify(HMIDIIN port, MidiInProc callback, DWORD_PTR instance, UINT notice, DWORD_PTR param1) {
  if (callback != nullptr) callback(port, notice, instance, param1, 0);
}

// One incoming System Exclusive message into the first queued buffer.
void Deliver(HMIDIIN port, const midi_layer::IncomingSysEx& incoming) {
  MIDIHDR* header = nullptr;
  MidiInProc callback = nullptr;
  DWORD_PTR instance = 0;
  UINT notice = 0;
  {
    // The header is filled under the lock too: a close on the main thread
    // reads its flags, under the lock, to know whether we still hold it.
    std::lock_guard<std::mutex> lock(port->mutex);
    if (!port->started || port->closing || port->queue.empty()) return;  // dropped, as with no buffer
    header = port->queue.front();
    port->queue.pop_front();
    callback = port->callback;
    instance = port->instance;
    notice = midi_layer::FillHeader(*header, incoming);
  }
  Notify(port, callback, instance, notice, reinterpret_cast<DWORD_PTR>(header));
}

void OnBytes(HMIDIIN port, const unsigned char* bytes, std::size_t length) {
  if (length == 0 || bytes[0] != 0xF0) return;  // only System Exclusive is delivered
  for (const midi_layer::IncomingSysEx& message : midi_layer::SysExMessagesIn(bytes, length)) {
    Deliver(port, message);
  }
}

void OnMessage(double, std::vector<unsigned char>* bytes, void* userData) {
  if (bytes != nullptr) OnBytes(static_cast<HMIDIIN>(userData), bytes->data(), bytes->size());
}

void OnError(RtMidiError::Type type, const std::string&, void* userData) {
  if (type == RtMidiError::DEBUG_WARNING) return;
  static_cast<HMIDIIN>(userData)->failed.store(true);
}

// Closes what the port holds, within the bounds; false when the system kept
// it, and with it a pointer to the port.
bool Release(HMIDIIN port) {
  const bool closed = midi_layer::CloseWithin(std::move(port->rtmidi));
  return midi_layer::CloseWithin(std::move(port->jack)) && closed;
}

// Everything of an open that may reach the MIDI system; run within a bound.
MMRESULT Open(HMIDIIN port, const midi_layer::Endpoint& endpoint) {
  const midi_layer::MidiSystem system = midi_layer::ActiveSystem();
  if (system == midi_layer::MidiSystem::Jack) {
    midi_layer::JackError error = midi_layer::JackError::NoDevice;
    port->jack = midi_layer::JackInput::Open(
        endpoint.id, [port](const unsigned char* bytes, std::size_t length) { OnBytes(port, bytes, length); },
        error);
    if (error == midi_layer::JackError::None) return MMSYSERR_NOERROR;
    return error == midi_layer::JackError::Busy ? MMSYSERR_ALLOCATED : MIDIERR_NODEVICE;
  }
  port->rtmidi = midi_layer::MakeMidiIn(midi_layer::OwnClientName(system), OnError, port);
  if (!port->rtmidi) return MMSYSERR_NODRIVER;
  try {
    port->rtmidi->ignoreTypes(false, true, true);  // System Exclusive in; clock and sensing out
    port->rtmidi->setCallback(OnMessage, port);
    unsigned number = 0;
    if (!midi_layer::FindPortNumber(*port->rtmidi, endpoint.id, number)) return MIDIERR_NODEVICE;
    port->failed.store(false);
    port->rtmidi->openPort(number, "in");
    if (port->failed.load() || !port->rtmidi->isPortOpen()) return MIDIERR_NODEVICE;
  } catch (...) {
    return MIDIERR_NODEVICE;
  }
  return MMSYSERR_NOERROR;
}

}  // namespace

MMRESULT midiInOpen(LPHMIDIIN handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  if (handle == nullptr) return MMSYSERR_INVALPARAM;
  const DWORD kind = flags & CALLBACK_TYPEMASK;
  if (kind != CALLBACK_NULL && kind != CALLBACK_FUNCTION) return MMSYSERR_INVALPARAM;
  if (kind == CALLBACK_FUNCTION && callback == 0) return MMSYSERR_INVALPARAM;

  // RtMidi itself calls a port number past its list open; the count decides here.
  midi_layer::Endpoint endpoint;
  if (!midi_layer::CountedDevice(Direction::Sources, device, endpoint)) return MMSYSERR_BADDEVICEID;

  auto port = std::make_unique<HMIDIIN__>();
  port->callback = kind == CALLBACK_FUNCTION ? reinterpret_cast<MidiInProc>(callback) : nullptr;
  port->instance = instance;
  HMIDIIN opening = port.get();
  auto result = std::make_shared<std::atomic<MMRESULT>>(MIDIERR_NODEVICE);
  const bool inTime = midi_layer::RunWithin(midi_layer::kPortOpenLimit,
                                            [opening, endpoint, result] { result->store(Open(opening, endpoint)); });
  if (!inTime || result->load() != MMSYSERR_NOERROR) {
    {
      std::lock_guard<std::mutex> lock(opening->mutex);
      opening->closing = true;
    }
    // The system may still hold it and call it: then it stays, deaf.
    if (!inTime || !Release(opening)) port.release();
    return inTime ? result->load() : MIDIERR_NODEVICE;
  }

  HMIDIIN opened = port.release();
  Ports().Add(opened);
  *handle = opened;
  Notify(opened, opened->callback, opened->instance, MIM_OPEN, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT midiInPrepareHeader(HMIDIIN port, LPMIDIHDR header, UINT) {
  if (!Ports().Has(port)) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || header->lpData == nullptr) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> lock(port->mutex);
  header->dwFlags |= MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT midiInUnprepareHeader(HMIDIIN port, LPMIDIHDR header, UINT) {
  if (!Ports().Has(port)) return MMSYSERR_INVALHANDLE;
  if (header == nullptr) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> lock(port->mutex);
  if ((header->dwFlags & MHDR_INQUEUE) != 0) return MIDIERR_STILLPLAYING;
  header->dwFlags &= ~MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT midiInAddBuffer(HMIDIIN port, LPMIDIHDR header, UINT) {
  if (!Ports().Has(port)) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || header->lpData == nullptr) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> lock(port->mutex);
  if (port->closing) return MMSYSERR_INVALHANDLE;
  if ((header->dwFlags & MHDR_PREPARED) == 0) return MIDIERR_UNPREPARED;
  if ((header->dwFlags & MHDR_INQUEUE) != 0) return MIDIERR_STILLPLAYING;
  header->dwFlags = (header->dwFlags | MHDR_INQUEUE) & ~MHDR_DONE;
  port->queue.push_back(header);
  return MMSYSERR_NOERROR;
}

MMRESULT midiInStart(HMIDIIN port) {
  if (!Ports().Has(port)) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::mutex> lock(port->mutex);
  port->started = true;
  return MMSYSERR_NOERROR;
}

MMRESULT midiInStop(HMIDIIN port) {
  if (!Ports().Has(port)) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::mutex> lock(port->mutex);
  port->started = false;
  return MMSYSERR_NOERROR;
}

// Stops input and hands every queued buffer back, empty, as the system does.
MMRESULT midiInReset(HMIDIIN port) {
  if (!Ports().Has(port)) return MMSYSERR_INVALHANDLE;
  std::deque<MIDIHDR*> returned;
  MidiInProc callback = nullptr;
  DWORD_PTR instance = 0;
  {
    std::lock_guard<std::mutex> lock(port->mutex);
    port->started = false;
    returned.swap(port->queue);
    callback = port->callback;
    instance = port->instance;
  }
  for (MIDIHDR* header : returned) {
    header->dwBytesRecorded = 0;
    header->dwFlags = (header->dwFlags | MHDR_DONE) & ~MHDR_INQUEUE;
    Notify(port, callback, instance, MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header));
  }
  return MMSYSERR_NOERROR;
}

MMRESULT midiInClose(HMIDIIN port) {
  if (!Ports().Has(port)) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard<std::mutex> lock(port->mutex);
    if (!port->queue.empty()) return MIDIERR_STILLPLAYING;
    port->started = false;
    port->closing = true;
  }
  // Closing waits for the thread that delivers, which may be in the callback
  // and about to call back in here: no lock of ours is held meanwhile. When
  // the system does not let go in time, the port stays (deaf) for its sake.
  const bool closed = Release(port);
  Ports().Remove(port);
  Notify(port, port->callback, port->instance, MIM_CLOSE, 0);
  if (closed) delete port;
  return MMSYSERR_NOERROR;
}

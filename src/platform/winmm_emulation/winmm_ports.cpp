// The multimedia MIDI calls off Windows, with the rules the stages rely on:
// header flags, the queue of input buffers, their hand-back at a reset, a
// close refused while a buffer is queued, the callback on the backend's input
// thread. What carries the bytes is the backend linked (midi_backend.h).
// The size arguments are not looked at: a caller may pass sizeof(MIDIHDR) or
// the 64 of 32-bit Windows.
#include "platform/winmm_emulation/winmm_ports.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>

#include "platform/midi_common/open_handles.h"
#include "platform/platform.h"
#include "platform/winmm_emulation/midi_backend.h"

struct HMIDIIN__ {
  midi_backend::Input* input = nullptr;
  MidiInProc callback = nullptr;
  DWORD_PTR instance = 0;
  // Guarded by the input lock (Ports::inputLock).
  std::deque<MIDIHDR*> queue;
  bool started = false;
  bool closing = false;
};

struct HMIDIOUT__ {
  midi_backend::Output* output = nullptr;
  MidiOutProc callback = nullptr;
  DWORD_PTR instance = 0;
};

namespace {

using midi_backend::Side;

struct Ports {
  // One lock over every input port's queue and state, so that a header held
  // by one port is refused by all, whatever its flags say. Never held while
  // a callback or the backend runs.
  std::mutex inputLock;
  std::set<HMIDIIN> inputList;  // under inputLock
  midi_layer::OpenHandles<HMIDIIN> inputs;
  midi_layer::OpenHandles<HMIDIOUT> outputs;

  // What is still open at exit is closed before the libraries go.
  ~Ports() {
    for (HMIDIIN port : inputs.TakeAll()) {
      {
        std::lock_guard<std::mutex> lock(inputLock);
        port->started = false;
        port->closing = true;
        port->queue.clear();
      }
      if (midi_backend::CloseInput(port->input)) delete port;
    }
    for (HMIDIOUT port : outputs.TakeAll()) {
      if (midi_backend::CloseOutput(port->output)) delete port;
    }
  }
};

Ports& P() {
  static Ports ports;
  return ports;
}

bool IsOpen(HMIDIIN port) { return P().inputs.Has(port); }
bool IsOpen(HMIDIOUT port) { return P().outputs.Has(port); }

// What every call on a port starts with: the handle checked.
// MMSYSERR_NOERROR when the call goes on.
template <typename Handle>
MMRESULT Enter(Handle port) {
  return IsOpen(port) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

// A port for an open, with the callback it names; null for a kind of
// callback these calls do not offer (a window, a thread, an event) or a
// function that is none.
template <typename Port>
Port* NewPort(DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  const DWORD kind = flags & CALLBACK_TYPEMASK;
  if (kind != CALLBACK_NULL && kind != CALLBACK_FUNCTION) return nullptr;
  if (kind == CALLBACK_FUNCTION && callback == 0) return nullptr;
  auto* port = new Port;
  port->callback = kind == CALLBACK_FUNCTION ? reinterpret_cast<decltype(port->callback)>(callback) : nullptr;
  port->instance = instance;
  return port;
}

void Notify(HMIDIIN port, UINT notice, DWORD_PTR param1) {
  if (port->callback != nullptr) port->callback(port, notice, port->instance, param1, 0);
}

void Notify(HMIDIOUT port, UINT notice, DWORD_PTR param1) {
  if (port->callback != nullptr) port->callback(port, notice, port->instance, param1, 0);
}

// Under the input lock.
bool QueuedOnAnyPort(const MIDIHDR* header) {
  for (HMIDIIN port : P().inputList) {
    if (std::find(port->queue.begin(), port->queue.end(), header) != port->queue.end()) return true;
  }
  return false;
}

// An input header's flags change under the input lock, as every input port
// reads them; an output's are its caller's alone.
template <typename Handle>
std::unique_lock<std::mutex> HeaderLock() {
  if constexpr (std::is_same_v<Handle, HMIDIIN>) return std::unique_lock<std::mutex>(P().inputLock);
  return {};
}

template <typename Handle>
MMRESULT PrepareHeader(Handle port, LPMIDIHDR header) {
  if (const MMRESULT refused = Enter(port)) return refused;
  if (header == nullptr || header->lpData == nullptr) return MMSYSERR_INVALPARAM;
  const auto lock = HeaderLock<Handle>();
  header->dwFlags |= MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

// A header still queued stays prepared; an input's may be queued on another
// port than the one named.
template <typename Handle>
MMRESULT UnprepareHeader(Handle port, LPMIDIHDR header) {
  if (const MMRESULT refused = Enter(port)) return refused;
  if (header == nullptr) return MMSYSERR_INVALPARAM;
  const auto lock = HeaderLock<Handle>();
  bool queued = (header->dwFlags & MHDR_INQUEUE) != 0;
  if constexpr (std::is_same_v<Handle, HMIDIIN>) queued = queued || QueuedOnAnyPort(header);
  if (queued) return MIDIERR_STILLPLAYING;
  header->dwFlags &= ~MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

// The size argument may be smaller than the record: only that much is written.
template <typename Caps>
MMRESULT GetDevCaps(Side side, UINT_PTR device, Caps* caps, UINT size) {
  if (caps == nullptr) return MMSYSERR_INVALPARAM;
  std::string name;
  if (!midi_backend::DeviceName(side, device, name)) return MMSYSERR_BADDEVICEID;
  Caps full{};
  full.wMid = 0xFFFF;  // no registered maker
  full.wPid = 0xFFFF;
  full.vDriverVersion = 0x0100;
  std::memcpy(full.szPname, name.data(), std::min(name.size(), sizeof full.szPname - 1));
  if constexpr (std::is_same_v<Caps, MIDIOUTCAPSA>) {
    full.wTechnology = 1;  // a hardware port
    full.wChannelMask = 0xFFFF;
  }
  std::memcpy(caps, &full, std::min<std::size_t>(size, sizeof full));
  return MMSYSERR_NOERROR;
}

// The driver messages for a port's device interface path, the port known by
// its index: its size in bytes, then the path as zero-ended UTF-16. Every
// other message is not supported.
MMRESULT DeviceMessage(Side side, UINT_PTR device, UINT message, DWORD_PTR first, DWORD_PTR second) {
  if (message != DRV_QUERYDEVICEINTERFACESIZE && message != DRV_QUERYDEVICEINTERFACE)
    return MMSYSERR_NOTSUPPORTED;
  std::string path;
  if (!midi_backend::DevicePath(side, device, path)) return MMSYSERR_BADDEVICEID;
  if (path.empty()) return MMSYSERR_NOTSUPPORTED;
  const ULONG bytes = static_cast<ULONG>((path.size() + 1) * sizeof(WCHAR));
  if (first == 0) return MMSYSERR_INVALPARAM;
  if (message == DRV_QUERYDEVICEINTERFACESIZE) {
    *reinterpret_cast<ULONG*>(first) = bytes;
    return MMSYSERR_NOERROR;
  }
  if (second < bytes) return MMSYSERR_INVALPARAM;
  auto* wide = reinterpret_cast<WCHAR*>(first);
  for (std::size_t i = 0; i < path.size(); ++i) wide[i] = static_cast<unsigned char>(path[i]);
  wide[path.size()] = 0;
  return MMSYSERR_NOERROR;
}

}  // namespace

namespace winmm_ports {

Delivery Deliver(HMIDIIN owner, const unsigned char* bytes, std::size_t length, bool complete) {
  // A message longer than a buffer goes on in the next one queued, as the
  // system's own ports hand it on; only the buffer that ends a message cut
  // short comes back as an error.
  std::size_t at = 0;
  do {
    MIDIHDR* header = nullptr;
    {
      // The header is filled under the lock too: a close on the main thread
      // reads the queue, under the lock, to know whether we still hold it.
      std::lock_guard<std::mutex> lock(P().inputLock);
      if (!owner->started || owner->closing) return at == 0 ? Delivery::NotListening : Delivery::Taken;
      if (owner->queue.empty()) return at == 0 ? Delivery::NoBuffer : Delivery::Taken;
      header = owner->queue.front();
      owner->queue.pop_front();
      // The reader takes byte 1 while a later message may be written into
      // another buffer of the same array: each byte goes through atomic_ref.
      const std::size_t count = std::min<std::size_t>(length - at, header->dwBufferLength);
      for (std::size_t i = 0; i < count; ++i) {
        std::atomic_ref<char>(header->lpData[i])
            .store(static_cast<char>(bytes[at + i]), std::memory_order_relaxed);
      }
      at += count;
      header->dwBytesRecorded = static_cast<DWORD>(count);
      header->dwFlags = (header->dwFlags | MHDR_DONE) & ~MHDR_INQUEUE;
      if (count == 0) at = length;  // a buffer of no bytes holds nothing of the rest
    }
    Notify(owner, complete || at < length ? MIM_LONGDATA : MIM_LONGERROR,
           reinterpret_cast<DWORD_PTR>(header));
  } while (at < length);
  return Delivery::Taken;
}

}  // namespace winmm_ports

UINT midiInGetNumDevs() { return midi_backend::DeviceCount(Side::Input); }

UINT midiOutGetNumDevs() { return midi_backend::DeviceCount(Side::Output); }

MMRESULT midiInGetDevCapsA(UINT_PTR device, MIDIINCAPSA* caps, UINT size) {
  return GetDevCaps(Side::Input, device, caps, size);
}

MMRESULT midiOutGetDevCapsA(UINT_PTR device, MIDIOUTCAPSA* caps, UINT size) {
  return GetDevCaps(Side::Output, device, caps, size);
}

MMRESULT midiInMessage(HMIDIIN port, UINT message, DWORD_PTR first, DWORD_PTR second) {
  return DeviceMessage(Side::Input, reinterpret_cast<UINT_PTR>(port), message, first, second);
}

MMRESULT midiOutMessage(HMIDIOUT port, UINT message, DWORD_PTR first, DWORD_PTR second) {
  return DeviceMessage(Side::Output, reinterpret_cast<UINT_PTR>(port), message, first, second);
}

MMRESULT midiInOpen(LPHMIDIIN handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  if (handle == nullptr) return MMSYSERR_INVALPARAM;
  auto* port = NewPort<HMIDIIN__>(callback, instance, flags);
  if (port == nullptr) return MMSYSERR_INVALPARAM;
  bool kept = false;
  const MMRESULT result = midi_backend::OpenInput(port, device, port->input, kept);
  if (result != MMSYSERR_NOERROR) {
    {
      std::lock_guard<std::mutex> lock(P().inputLock);
      port->closing = true;
    }
    // The system may still hold it and deliver to it: then it stays, deaf.
    if (!kept) delete port;
    return result;
  }
  {
    std::lock_guard<std::mutex> lock(P().inputLock);
    P().inputList.insert(port);
  }
  P().inputs.Add(port);
  *handle = port;
  Notify(port, MIM_OPEN, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT midiInPrepareHeader(HMIDIIN port, LPMIDIHDR header, UINT) { return PrepareHeader(port, header); }

MMRESULT midiInUnprepareHeader(HMIDIIN port, LPMIDIHDR header, UINT) { return UnprepareHeader(port, header); }

MMRESULT midiInAddBuffer(HMIDIIN port, LPMIDIHDR header, UINT) {
  if (const MMRESULT refused = Enter(port)) return refused;
  if (header == nullptr || header->lpData == nullptr) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> lock(P().inputLock);
  if (port->closing) return MMSYSERR_INVALHANDLE;
  if ((header->dwFlags & MHDR_PREPARED) == 0) return MIDIERR_UNPREPARED;
  // Held by this port or another, the header would be written by both.
  if ((header->dwFlags & MHDR_INQUEUE) != 0 || QueuedOnAnyPort(header)) return MIDIERR_STILLPLAYING;
  header->dwFlags = (header->dwFlags | MHDR_INQUEUE) & ~MHDR_DONE;
  port->queue.push_back(header);
  return MMSYSERR_NOERROR;
}

MMRESULT midiInStart(HMIDIIN port) {
  if (const MMRESULT refused = Enter(port)) return refused;
  {
    std::lock_guard<std::mutex> lock(P().inputLock);
    port->started = true;
  }
  // Listening before the backend starts: what waits at the port on start is taken.
  const MMRESULT result = midi_backend::StartInput(port->input);
  if (result != MMSYSERR_NOERROR) {
    std::lock_guard<std::mutex> lock(P().inputLock);
    port->started = false;
  }
  return result;
}

MMRESULT midiInStop(HMIDIIN port) {
  if (const MMRESULT refused = Enter(port)) return refused;
  std::lock_guard<std::mutex> lock(P().inputLock);
  port->started = false;
  return MMSYSERR_NOERROR;
}

// Stops input and hands every queued buffer back, empty, where input is delivered.
MMRESULT midiInReset(HMIDIIN port) {
  if (const MMRESULT refused = Enter(port)) return refused;
  std::deque<MIDIHDR*> returned;
  {
    std::lock_guard<std::mutex> lock(P().inputLock);
    port->started = false;
    returned.swap(port->queue);
  }
  if (returned.empty()) return MMSYSERR_NOERROR;
  midi_backend::OnInputThread(port->input, [port, &returned] {
    for (MIDIHDR* header : returned) {
      header->dwBytesRecorded = 0;
      header->dwFlags = (header->dwFlags | MHDR_DONE) & ~MHDR_INQUEUE;
      Notify(port, MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header));
    }
  });
  return MMSYSERR_NOERROR;
}

MMRESULT midiInClose(HMIDIIN port) {
  if (const MMRESULT refused = Enter(port)) return refused;
  {
    std::lock_guard<std::mutex> lock(P().inputLock);
    if (!port->queue.empty()) return MIDIERR_STILLPLAYING;
    port->started = false;
    port->closing = true;
    P().inputList.erase(port);
  }
  // Closing waits for the thread that delivers, which may be in the callback
  // and about to call back in here: no lock of ours is held meanwhile. When
  // the system does not let go in time, the port stays (deaf) for its sake.
  const bool closed = midi_backend::CloseInput(port->input);
  P().inputs.Remove(port);
  Notify(port, MIM_CLOSE, 0);
  if (closed) delete port;
  return MMSYSERR_NOERROR;
}

MMRESULT midiOutOpen(LPHMIDIOUT handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  if (handle == nullptr) return MMSYSERR_INVALPARAM;
  auto* port = NewPort<HMIDIOUT__>(callback, instance, flags);
  if (port == nullptr) return MMSYSERR_INVALPARAM;
  const MMRESULT result = midi_backend::OpenOutput(port, device, port->output);
  if (result != MMSYSERR_NOERROR) {
    delete port;
    return result;
  }
  P().outputs.Add(port);
  *handle = port;
  Notify(port, MOM_OPEN, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT midiOutPrepareHeader(HMIDIOUT port, LPMIDIHDR header, UINT) { return PrepareHeader(port, header); }

// The message is sent whole before this returns, so its header is done (and
// MOM_DONE told) by the time the caller releases it.
MMRESULT midiOutLongMsg(HMIDIOUT port, LPMIDIHDR header, UINT) {
  if (const MMRESULT refused = Enter(port)) return refused;
  if (header == nullptr || header->lpData == nullptr) return MMSYSERR_INVALPARAM;
  if ((header->dwFlags & MHDR_PREPARED) == 0) return MIDIERR_UNPREPARED;
  if ((header->dwFlags & MHDR_INQUEUE) != 0) return MIDIERR_STILLPLAYING;
  if (header->dwBufferLength == 0) return MMSYSERR_INVALPARAM;

  header->dwFlags = (header->dwFlags | MHDR_INQUEUE) & ~MHDR_DONE;
  const MMRESULT result = midi_backend::Send(
      port->output, reinterpret_cast<const unsigned char*>(header->lpData), header->dwBufferLength);
  header->dwFlags &= ~MHDR_INQUEUE;
  if (result != MMSYSERR_NOERROR) return result;
  header->dwFlags |= MHDR_DONE;
  Notify(port, MOM_DONE, reinterpret_cast<DWORD_PTR>(header));
  return MMSYSERR_NOERROR;
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT port, LPMIDIHDR header, UINT) {
  return UnprepareHeader(port, header);
}

// Nothing is ever left pending on an output port here.
MMRESULT midiOutReset(HMIDIOUT port) { return Enter(port); }

MMRESULT midiOutClose(HMIDIOUT port) {
  if (const MMRESULT refused = Enter(port)) return refused;
  P().outputs.Remove(port);
  Notify(port, MOM_CLOSE, 0);
  // A port the system kept stays, for its sake.
  if (midi_backend::CloseOutput(port->output)) delete port;
  return MMSYSERR_NOERROR;
}

// Not logged, and asked on every poll: a read of what the system has told.
MidiRunNotice MidiNoticeSinceOpen(char* names, std::size_t size) {
  if (size > 0) names[0] = '\0';
  return midi_backend::Noticed(names, size);
}

bool MidiOutSharedWith(HMIDIOUT port, char* names, std::size_t size) {
  if (size > 0) names[0] = '\0';
  if (Enter(port) != MMSYSERR_NOERROR) return false;
  return midi_backend::SharedWith(port->output, names, size);
}

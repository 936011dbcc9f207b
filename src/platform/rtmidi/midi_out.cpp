// MIDI output ports with the multimedia interface's results. A long message
// is sent whole before midiOutLongMsg returns, so its header is already done
// when the caller releases it. JACK output goes through the process's own
// client (see jack_output.h); the other systems through RtMidi. The size arguments
// are not looked at, as on the input side.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/rtmidi/bounded_jobs.h"
#include "platform/rtmidi/jack_client.h"
#include "platform/rtmidi/jack_output.h"
#include "platform/rtmidi/open_handles.h"
#include "platform/rtmidi/other_senders.h"
#include "platform/rtmidi/own_clients.h"
#include "platform/rtmidi/port_lists.h"
#include "platform/rtmidi/rtmidi_objects.h"

struct HMIDIOUT__ {
  std::string destination;  // the device's port as RtMidi names it
  std::unique_ptr<RtMidiOut> rtmidi;        // where JACK is not the system
  std::unique_ptr<midi_layer::JackOutput> jack;
  std::atomic<bool> failed{false};  // RtMidi reported an error since last cleared
};

namespace {

using midi_layer::Direction;

bool Release(HMIDIOUT port);

// Every port handed out and not yet closed; what is still open at exit is
// closed before the libraries go.
class OpenPorts : public midi_layer::OpenHandles<HMIDIOUT> {
 public:
  ~OpenPorts() {
    for (HMIDIOUT port : TakeAll()) Release(port);
  }
};

OpenPorts& Ports() {
  static OpenPorts ports;
  return ports;
}

// Closes what the port holds, within the bound; false when the system kept
// it, and with it a pointer to the port.
bool Release(HMIDIOUT port) {
  const bool closed = midi_layer::CloseWithin(std::move(port->rtmidi));
  return midi_layer::CloseWithin(std::move(port->jack)) && closed;
}

void OnError(RtMidiError::Type type, const std::string&, void* userData) {
  if (type == RtMidiError::DEBUG_WARNING) return;
  static_cast<HMIDIOUT>(userData)->failed.store(true);
}

MMRESULT OpenThroughRtMidi(HMIDIOUT port) {
  port->rtmidi = midi_layer::MakeMidiOut(midi_layer::OwnClientName(midi_layer::ActiveSystem()), OnError, port);
  if (!port->rtmidi) return MMSYSERR_NODRIVER;
  try {
    unsigned number = 0;
    if (!midi_layer::FindPortNumber(*port->rtmidi, port->destination, number)) return MIDIERR_NODEVICE;
    port->failed.store(false);
    port->rtmidi->openPort(number, "out");
    if (port->failed.load() || !port->rtmidi->isPortOpen()) return MIDIERR_NODEVICE;
  } catch (...) {
    return MIDIERR_NODEVICE;
  }
  return MMSYSERR_NOERROR;
}

MMRESULT SendThroughRtMidi(HMIDIOUT port, const unsigned char* bytes, std::size_t length) {
  // RtMidi sends into the void once the device has gone; it must still be listed.
  unsigned number = 0;
  if (!midi_layer::FindPortNumber(*port->rtmidi, port->destination, number)) return MIDIERR_NODEVICE;
  port->failed.store(false);
  try {
    port->rtmidi->sendMessage(bytes, length);
  } catch (...) {
    return MMSYSERR_ERROR;
  }
  return port->failed.load() ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
}

// The JACK backend's answers as WinMM gives them.
MMRESULT FromJack(midi_layer::JackError error) {
  switch (error) {
    case midi_layer::JackError::None:
      return MMSYSERR_NOERROR;
    case midi_layer::JackError::Busy:
      return MMSYSERR_ALLOCATED;
    case midi_layer::JackError::NoRoom:
      return MMSYSERR_ERROR;
    case midi_layer::JackError::TooLong:
      return MMSYSERR_INVALPARAM;
    case midi_layer::JackError::NoDevice:
      break;
  }
  return MIDIERR_NODEVICE;
}

MMRESULT Send(HMIDIOUT port, const unsigned char* bytes, std::size_t length) {
  if (port->jack) return FromJack(port->jack->Send(bytes, length));
  if (port->rtmidi) return SendThroughRtMidi(port, bytes, length);
  return MIDIERR_NODEVICE;
}

}  // namespace

MMRESULT midiOutOpen(LPHMIDIOUT handle, UINT device, DWORD_PTR, DWORD_PTR, DWORD flags) {
  if (handle == nullptr) return MMSYSERR_INVALPARAM;
  // Sends finish inside midiOutLongMsg, so there is nothing to notify.
  if ((flags & CALLBACK_TYPEMASK) != CALLBACK_NULL) return MMSYSERR_INVALPARAM;

  midi_layer::Endpoint endpoint;
  if (!midi_layer::CountedDevice(Direction::Destinations, device, endpoint)) return MMSYSERR_BADDEVICEID;

  auto port = std::make_unique<HMIDIOUT__>();
  port->destination = endpoint.id;
  HMIDIOUT opening = port.get();
  auto result = std::make_shared<std::atomic<MMRESULT>>(MIDIERR_NODEVICE);
  const bool inTime = midi_layer::RunWithin(midi_layer::kPortOpenLimit, [opening, result] {
    const midi_layer::MidiSystem system = midi_layer::ActiveSystem();
    if (system == midi_layer::MidiSystem::Jack) {
      midi_layer::JackError opened = midi_layer::JackError::NoDevice;
      opening->jack = midi_layer::JackOutput::Open(opening->destination, opened);
      result->store(FromJack(opened));
    } else {
      result->store(OpenThroughRtMidi(opening));
    }
  });
  if (!inTime || result->load() != MMSYSERR_NOERROR) {
    // The system may still hold it: then it stays.
    if (!inTime || !Release(opening)) port.release();
    return inTime ? result->load() : MIDIERR_NODEVICE;
  }

  HMIDIOUT opened = port.release();
  Ports().Add(opened);
  *handle = opened;
  return MMSYSERR_NOERROR;
}

MMRESULT midiOutPrepareHeader(HMIDIOUT port, LPMIDIHDR header, UINT) {
  if (!Ports().Has(port)) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || header->lpData == nullptr) return MMSYSERR_INVALPARAM;
  header->dwFlags |= MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT midiOutLongMsg(HMIDIOUT port, LPMIDIHDR header, UINT) {
  if (!Ports().Has(port)) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || header->lpData == nullptr) return MMSYSERR_INVALPARAM;
  if ((header->dwFlags & MHDR_PREPARED) == 0) return MIDIERR_UNPREPARED;
  if ((header->dwFlags & MHDR_INQUEUE) != 0) return MIDIERR_STILLPLAYING;
  if (header->dwBufferLength == 0) return MMSYSERR_INVALPARAM;

  header->dwFlags = (header->dwFlags | MHDR_INQUEUE) & ~MHDR_DONE;
  const MMRESULT result =
      Send(port, reinterpret_cast<const unsigned char*>(header->lpData), header->dwBufferLength);
  header->dwFlags &= ~MHDR_INQUEUE;
  if (result == MMSYSERR_NOERROR) header->dwFlags |= MHDR_DONE;
  return result;
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT port, LPMIDIHDR header, UINT) {
  if (!Ports().Has(port)) return MMSYSERR_INVALHANDLE;
  if (header == nullptr) return MMSYSERR_INVALPARAM;
  if ((header->dwFlags & MHDR_INQUEUE) != 0) return MIDIERR_STILLPLAYING;
  header->dwFlags &= ~MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

// Nothing is ever left pending on an output port here.
MMRESULT midiOutReset(HMIDIOUT port) {
  return Ports().Has(port) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

// Far beyond the few milliseconds of messages the protocol queues before a wait.
constexpr std::chrono::milliseconds kLeaveWait{1000};

std::uint16_t MidiTransportPolls() {
  if (midi_layer::ActiveSystem() != midi_layer::MidiSystem::Jack) return 0;
  const unsigned polls = midi_layer::JackRoundTripPolls();
  // Counted from when the last message has left, as on WinMM; a queue that
  // does not empty in time belongs to a server that is going.
  midi_layer::WaitForJackQueueToEmpty(kLeaveWait + std::chrono::milliseconds(polls));
  return static_cast<std::uint16_t>(polls < 0xFFFF ? polls : 0xFFFF);
}

MMRESULT midiOutClose(HMIDIOUT port) {
  if (!Ports().Has(port)) return MMSYSERR_INVALHANDLE;
  Ports().Remove(port);
  if (Release(port)) delete port;
  return MMSYSERR_NOERROR;
}

bool MidiOutSharedWith(HMIDIOUT port, char* names, std::size_t size) {
  if (size > 0) names[0] = '\0';
  if (!Ports().Has(port)) return false;
  const std::vector<std::string> others = midi_layer::OtherSendersTo(port->destination);
  if (others.empty()) return false;
  midi_layer::JoinNames(others, names, size);
  return true;
}

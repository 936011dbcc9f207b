// The product's ports below the multimedia calls (midi_backend.h): on JACK
// through the process's own client (jack_input.h, jack_output.h), on the
// other systems through RtMidi, but for the ALSA sequencer's input, a client
// of our own (alsa_input.h) that hears the module alone and notes its
// departure. Every open and close is bounded: a hung server never answers.
// Input comes in on RtMidi's input thread, the ALSA input's or the JACK
// client's delivery thread, never the caller's.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/alsa/alsa_input.h"
#include "platform/alsa/rtmidi_objects.h"
#include "platform/jack/jack_client.h"
#include "platform/jack/jack_input.h"
#include "platform/jack/jack_output.h"
#include "platform/midi_common/bounded_jobs.h"
#include "platform/midi_common/incoming_sysex.h"
#include "platform/midi_common/own_clients.h"
#include "platform/midi_common/port_lists.h"
#include "platform/platform.h"
#include "platform/system_backend/other_senders.h"
#include "platform/winmm_emulation/midi_backend.h"
#include "platform/winmm_emulation/winmm_ports.h"

struct midi_backend::Input {
  HMIDIIN owner = nullptr;
  std::unique_ptr<RtMidiIn> rtmidi;  // where JACK is not the system
  std::unique_ptr<midi_layer::JackInput> jack;
  std::unique_ptr<midi_layer::AlsaInput> alsa;  // on the ALSA sequencer
  std::atomic<bool> failed{false};              // RtMidi reported an error since last cleared
};

struct midi_backend::Output {
  std::string destination;            // the device's port as RtMidi names it
  std::unique_ptr<RtMidiOut> rtmidi;  // where JACK is not the system
  std::unique_ptr<midi_layer::JackOutput> jack;
  std::atomic<bool> failed{false};
};

namespace {

using midi_backend::Input;
using midi_backend::Output;
using midi_layer::Direction;

// Only System Exclusive is delivered, each message on its own.
void OnBytes(HMIDIIN owner, const unsigned char* bytes, std::size_t length) {
  if (length == 0 || bytes[0] != 0xF0) return;
  for (const midi_layer::IncomingSysEx& message : midi_layer::SysExMessagesIn(bytes, length)) {
    winmm_ports::Deliver(owner, message.bytes.data(), message.bytes.size(), message.complete);
  }
}

// JACK, all of it that the ports use: the opens, the sends and the closes,
// with the backend's answers as WinMM gives them.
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

MMRESULT OpenJackInput(Input* input, const std::string& source) {
  midi_layer::JackError error = midi_layer::JackError::NoDevice;
  const HMIDIIN owner = input->owner;
  input->jack = midi_layer::JackInput::Open(
      source, [owner](const unsigned char* bytes, std::size_t length) { OnBytes(owner, bytes, length); },
      error);
  return FromJack(error);
}

MMRESULT OpenJackOutput(Output* output) {
  midi_layer::JackError error = midi_layer::JackError::NoDevice;
  output->jack = midi_layer::JackOutput::Open(output->destination, error);
  return FromJack(error);
}

MMRESULT SendThroughJack(Output* output, const unsigned char* bytes, std::size_t length) {
  return FromJack(output->jack->Send(bytes, length));
}

// Closes what the port holds, within the bounds; false when the system kept
// it, and with it a pointer to the port.
template <typename Port>
bool Release(Port* port) {
  const bool closed = midi_layer::CloseWithin(std::move(port->rtmidi));
  return midi_layer::CloseWithin(std::move(port->jack)) && closed;
}

void OnMessage(double, std::vector<unsigned char>* bytes, void* userData) {
  if (bytes != nullptr) OnBytes(static_cast<Input*>(userData)->owner, bytes->data(), bytes->size());
}

template <typename Port>
void OnError(RtMidiError::Type type, const std::string&, void* userData) {
  if (type == RtMidiError::DEBUG_WARNING) return;
  static_cast<Port*>(userData)->failed.store(true);
}

// Opens the port named id on the RtMidi object the port has made.
template <typename Port>
MMRESULT OpenRtMidiPort(Port* port, const std::string& id, const char* name) {
  try {
    unsigned number = 0;
    if (!midi_layer::FindPortNumber(*port->rtmidi, id, number)) return MIDIERR_NODEVICE;
    port->failed.store(false);
    port->rtmidi->openPort(number, name);
    if (port->failed.load() || !port->rtmidi->isPortOpen()) return MIDIERR_NODEVICE;
  } catch (...) {
    return MIDIERR_NODEVICE;
  }
  return MMSYSERR_NOERROR;
}

// The module's port the open ALSA input hears, so that its departure is
// told while a wait runs, not only at the next send.
std::mutex g_alsaSourceLock;
std::string g_alsaSource;  // under g_alsaSourceLock; empty when none is open

MMRESULT OpenAlsaInput(Input* input, const std::string& source) {
  const HMIDIIN owner = input->owner;
  input->alsa = midi_layer::AlsaInput::Open(
      source, [owner](const unsigned char* bytes, std::size_t length) { OnBytes(owner, bytes, length); });
  if (!input->alsa) return MIDIERR_NODEVICE;
  std::lock_guard<std::mutex> lock(g_alsaSourceLock);
  g_alsaSource = source;
  return MMSYSERR_NOERROR;
}

MMRESULT OpenRtMidiInput(Input* input, const std::string& source) {
  input->rtmidi =
      midi_layer::MakeMidiIn(midi_layer::OwnClientName(midi_layer::ActiveSystem()), OnError<Input>, input);
  if (!input->rtmidi) return MMSYSERR_NODRIVER;
  try {
    input->rtmidi->ignoreTypes(false, true, true);  // System Exclusive in; clock and sensing out
    input->rtmidi->setCallback(OnMessage, input);
  } catch (...) {
    return MIDIERR_NODEVICE;
  }
  return OpenRtMidiPort(input, source, "in");
}

MMRESULT OpenRtMidiOutput(Output* output) {
  output->rtmidi =
      midi_layer::MakeMidiOut(midi_layer::OwnClientName(midi_layer::ActiveSystem()), OnError<Output>, output);
  if (!output->rtmidi) return MMSYSERR_NODRIVER;
  return OpenRtMidiPort(output, output->destination, "out");
}

MMRESULT SendThroughRtMidi(Output* output, const unsigned char* bytes, std::size_t length) {
  // RtMidi sends into the void once the device has gone. On the sequencer
  // the input has heard of every departure, and a port once gone stays gone
  // whatever comes back under its name; elsewhere it must still be listed
  // (a walk of every port, at every chunk).
  if (midi_layer::AlsaWatching()) {
    if (midi_layer::AlsaAddressGone(output->destination)) return MIDIERR_NODEVICE;
  } else {
    unsigned number = 0;
    if (!midi_layer::FindPortNumber(*output->rtmidi, output->destination, number)) return MIDIERR_NODEVICE;
  }
  output->failed.store(false);
  try {
    output->rtmidi->sendMessage(bytes, length);
  } catch (...) {
    return MMSYSERR_ERROR;
  }
  return output->failed.load() ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
}

// Runs an open within its bound. A port left behind by a late or failed open
// stays, with what points at it: the system may still use it.
template <typename Port>
MMRESULT OpenWithin(std::unique_ptr<Port>& port, std::function<MMRESULT(Port*)> open, bool& kept) {
  Port* opening = port.get();
  auto result = std::make_shared<std::atomic<MMRESULT>>(MIDIERR_NODEVICE);
  const bool inTime = midi_layer::RunWithin(midi_layer::kPortOpenLimit,
                                            [opening, open, result] { result->store(open(opening)); });
  kept = false;
  if (inTime && result->load() == MMSYSERR_NOERROR) return MMSYSERR_NOERROR;
  if (!inTime || !Release(opening)) {
    port.release();
    kept = true;
  }
  return inTime ? result->load() : MIDIERR_NODEVICE;
}

}  // namespace

namespace midi_backend {

MMRESULT OpenInput(HMIDIIN owner, UINT device, Input*& input, bool& ownerKept) {
  ownerKept = false;
  // RtMidi itself calls a port number past its list open; the count decides here.
  midi_layer::Endpoint endpoint;
  if (!midi_layer::CountedDevice(Direction::Sources, device, endpoint)) return MMSYSERR_BADDEVICEID;
  auto port = std::make_unique<Input>();
  port->owner = owner;
  const std::string source = endpoint.id;
  const MMRESULT result = OpenWithin<Input>(
      port,
      [source](Input* opening) {
        switch (midi_layer::ActiveSystem()) {
          case midi_layer::MidiSystem::Jack:
            return OpenJackInput(opening, source);
          case midi_layer::MidiSystem::AlsaSequencer:
            return OpenAlsaInput(opening, source);
          default:
            return OpenRtMidiInput(opening, source);
        }
      },
      ownerKept);
  if (result == MMSYSERR_NOERROR) input = port.release();
  return result;
}

// RtMidi and JACK deliver from the open on; the calls above drop what comes
// before the start.
MMRESULT StartInput(Input*) { return MMSYSERR_NOERROR; }

// Buffers handed back at a reset reach the callback on the caller's thread:
// neither RtMidi's thread nor JACK's delivery thread takes jobs.
void OnInputThread(Input*, const std::function<void()>& job) { job(); }

bool CloseInput(Input* input) {
  if (input->alsa) {
    std::lock_guard<std::mutex> lock(g_alsaSourceLock);
    g_alsaSource.clear();
  }
  input->alsa.reset();  // no server to wait for: the kernel lets go at once
  if (!Release(input)) return false;
  delete input;
  return true;
}

MMRESULT OpenOutput(HMIDIOUT, UINT device, Output*& output) {
  midi_layer::Endpoint endpoint;
  if (!midi_layer::CountedDevice(Direction::Destinations, device, endpoint)) return MMSYSERR_BADDEVICEID;
  auto port = std::make_unique<Output>();
  port->destination = endpoint.id;
  bool kept = false;
  const MMRESULT result = OpenWithin<Output>(
      port,
      [](Output* opening) {
        return midi_layer::ActiveSystem() == midi_layer::MidiSystem::Jack ? OpenJackOutput(opening)
                                                                          : OpenRtMidiOutput(opening);
      },
      kept);
  if (result == MMSYSERR_NOERROR) output = port.release();
  return result;
}

MMRESULT Send(Output* output, const unsigned char* bytes, std::size_t length) {
  if (output->jack) return SendThroughJack(output, bytes, length);
  if (output->rtmidi) return SendThroughRtMidi(output, bytes, length);
  return MIDIERR_NODEVICE;
}

bool CloseOutput(Output* output) {
  if (!Release(output)) return false;
  delete output;
  return true;
}

bool SharedWith(Output* output, char* names, std::size_t size) {
  const std::vector<std::string> others = midi_layer::OtherSendersTo(output->destination);
  if (others.empty()) return false;
  midi_layer::JoinNames(others, names, size);
  return true;
}

// JACK's notices of the module; the other systems tell none here.
MidiRunNotice Noticed(char* names, std::size_t size) {
  if (midi_layer::ActiveSystem() == midi_layer::MidiSystem::AlsaSequencer) {
    // Other programs cannot reach our input there (it is kept from export,
    // and what another address sends is dropped), so only a departure is told.
    std::string source;
    {
      std::lock_guard<std::mutex> lock(g_alsaSourceLock);
      source = g_alsaSource;
    }
    const bool gone = !source.empty() && midi_layer::AlsaWatching() && midi_layer::AlsaAddressGone(source);
    return gone ? MidiRunNotice::ModuleGone : MidiRunNotice::None;
  }
  if (midi_layer::ActiveSystem() != midi_layer::MidiSystem::Jack) return MidiRunNotice::None;
  std::string other;
  switch (midi_layer::JackNoticeSeen(other)) {
    case midi_layer::JackNotice::None:
      return MidiRunNotice::None;
    case midi_layer::JackNotice::ModuleGone:
      return MidiRunNotice::ModuleGone;
    case midi_layer::JackNotice::OtherSender:
      break;
  }
  midi_layer::JoinNames({other}, names, size);
  return MidiRunNotice::OtherSender;
}

}  // namespace midi_backend

// Far beyond the few milliseconds of messages the protocol queues before a wait.
constexpr std::chrono::milliseconds kLeaveWait{1000};

bool MidiTransportSpacesMessages() { return midi_layer::ActiveSystem() == midi_layer::MidiSystem::Jack; }

std::uint16_t MidiTransportPolls() {
  if (midi_layer::ActiveSystem() != midi_layer::MidiSystem::Jack) return 0;
  const unsigned polls = midi_layer::JackRoundTripPolls();
  // Counted from when the last message has left, as on WinMM; a queue that
  // does not empty in time belongs to a server that is going.
  midi_layer::WaitForJackQueueToEmpty(kLeaveWait + std::chrono::milliseconds(polls));
  return static_cast<std::uint16_t>(polls < 0xFFFF ? polls : 0xFFFF);
}

// Fenced by the macro that RtMidi's own build defines for JACK; elsewhere no
// output opens.
#include "platform/rtmidi/jack_output.h"

#if defined(__UNIX_JACK__)

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/rtmidi/byte_ring.h"
#include "platform/rtmidi/jack_clients.h"
#include "platform/rtmidi/open_handles.h"

namespace midi_layer {
namespace {

using Clock = std::chrono::steady_clock;

// Far beyond a few process cycles; past it the server is not running them.
constexpr auto kRoomWait = std::chrono::milliseconds(1000);

using Length = std::uint32_t;

// The outputs opened and not yet closed. Never destroyed: an interrupt may
// come to them once the exit has begun.
OpenHandles<JackOutput*>& Live() {
  static auto* const live = new OpenHandles<JackOutput*>;
  return *live;
}

}  // namespace

struct JackOutput::Client {
  jack_client_t* client = nullptr;
  jack_port_t* port = nullptr;
  ByteRing ring;
  std::atomic<bool> serverGone{false};
  bool isVirtual = false;

  // Closing stops the process callback before the ring it reads goes.
  ~Client() {
    if (client != nullptr) jack_client_close(client);
  }

  bool Start(const std::string& clientName, const char* portName) {
    client = OpenJackClient(clientName);
    if (client == nullptr) return false;
    jack_on_shutdown(client, ServerGone, this);
    if (jack_set_process_callback(client, Process, this) != 0) return false;
    port = jack_port_register(client, portName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    return port != nullptr && jack_activate(client) == 0;
  }

  static void ServerGone(void* self) { static_cast<Client*>(self)->serverGone.store(true); }

  // Moves whole queued messages into this cycle's buffer. A message that does
  // not fit waits for the next cycle rather than being dropped.
  static int Process(jack_nframes_t frames, void* self) {
    auto* out = static_cast<Client*>(self);
    void* buffer = jack_port_get_buffer(out->port, frames);
    jack_midi_clear_buffer(buffer);
    ByteRing& ring = out->ring;
    for (;;) {
      Length length = 0;
      if (ring.ReadSpace() < sizeof length) break;
      ring.Peek(&length, sizeof length);
      if (ring.ReadSpace() < sizeof length + length) break;
      jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, length);
      if (event == nullptr) {
        if (jack_midi_get_event_count(buffer) != 0) break;
        // Too big for any cycle: it would block everything behind it.
        ring.Skip(sizeof length + length);
        continue;
      }
      ring.Skip(sizeof length);
      ring.Read(event, length);
    }
    return 0;
  }
};

JackOutput::JackOutput(std::unique_ptr<Client> client) : client_(std::move(client)) {}

JackOutput::~JackOutput() = default;

std::unique_ptr<JackOutput> JackOutput::Open(const std::string& clientName, const std::string& destination) {
  auto client = std::make_unique<Client>();
  if (!client->Start(clientName, "out")) return nullptr;
  if (jack_connect(client->client, jack_port_name(client->port), destination.c_str()) != 0) return nullptr;

  const auto deadline = Clock::now() + kJackConnectionWait;
  while (jack_port_connected(client->port) <= 0) {
    if (client->serverGone.load() || Clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::unique_ptr<JackOutput> out(new JackOutput(std::move(client)));
  Live().Add(out.get());
  return out;
}

std::unique_ptr<JackOutput> JackOutput::OpenVirtual(const std::string& clientName, const std::string& portName) {
  auto client = std::make_unique<Client>();
  client->isVirtual = true;
  if (!client->Start(clientName, portName.c_str())) return nullptr;
  std::unique_ptr<JackOutput> out(new JackOutput(std::move(client)));
  Live().Add(out.get());
  return out;
}

MMRESULT JackOutput::Send(const unsigned char* bytes, std::size_t length) {
  Client& out = *client_;
  if (out.serverGone.load()) return MIDIERR_NODEVICE;
  // The destination's client closing takes its connections with it.
  if (jack_port_connected(out.port) <= 0) return out.isVirtual ? MMSYSERR_NOERROR : MIDIERR_NODEVICE;
  const std::size_t needed = sizeof(Length) + length;
  if (needed > ByteRing::kCapacity) return MMSYSERR_INVALPARAM;

  const auto deadline = Clock::now() + kRoomWait;
  while (out.ring.WriteSpace() < needed) {
    if (out.serverGone.load()) return MIDIERR_NODEVICE;
    if (Clock::now() >= deadline) return MMSYSERR_ERROR;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The process cycle takes a message only once all of it is in.
  const Length header = static_cast<Length>(length);
  out.ring.Write(&header, sizeof header);
  out.ring.Write(bytes, length);
  return MMSYSERR_NOERROR;
}

bool CloseWithin(std::unique_ptr<JackOutput> output) { return CloseLive(Live(), std::move(output)); }

void CloseEveryJackOutput() { CloseEveryLive(Live()); }

}  // namespace midi_layer

#else

namespace midi_layer {

struct JackOutput::Client {};

JackOutput::~JackOutput() = default;

std::unique_ptr<JackOutput> JackOutput::Open(const std::string&, const std::string&) { return nullptr; }

std::unique_ptr<JackOutput> JackOutput::OpenVirtual(const std::string&, const std::string&) { return nullptr; }

MMRESULT JackOutput::Send(const unsigned char*, std::size_t) { return MIDIERR_NODEVICE; }

bool CloseWithin(std::unique_ptr<JackOutput>) { return true; }

void CloseEveryJackOutput() {}

}  // namespace midi_layer

#endif  // __UNIX_JACK__

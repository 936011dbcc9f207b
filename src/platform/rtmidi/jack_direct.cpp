// ---- JACK only: the whole file is fenced by RtMidi's own JACK macro. --------
#include "platform/rtmidi/jack_direct.h"

#if defined(__UNIX_JACK__)

#include <jack/midiport.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "platform/rtmidi/midi_system.h"
#include "platform/rtmidi/system_libraries.h"

namespace midi_layer {
namespace {

using Clock = std::chrono::steady_clock;

// Far beyond a few process cycles; past it the server is not running them.
constexpr auto kRoomWait = std::chrono::milliseconds(1000);

using Length = std::uint32_t;

// The outputs opened and not yet closed. Never destroyed: an interrupt may
// come to them once the exit has begun.
struct LiveOutputs {
  // Guards outputs. Being in the set decides who may destroy an output: whoever removes the
  // pointer under this lock, CloseWithin or CloseEveryJackOutput, does it, and the other leaves it
  // alone.
  std::mutex mutex;
  std::set<JackOutput*> outputs;
};

LiveOutputs& Live() {
  static LiveOutputs* const live = new LiveOutputs;
  return *live;
}

// A lambda that captured the unique_ptr could not be copied, so ownership passes into a shared_ptr
// first. It is then moved into the job, where the reset runs the destructor and with it
// jack_client_close.
bool DestroyWithin(std::unique_ptr<JackOutput> output) {
  std::shared_ptr<JackOutput> only(std::move(output));
  return RunWithin(kCloseLimit, [only = std::move(only)]() mutable { only.reset(); });
}

// Matches our client name followed by a colon, or by a dash, since JACK adds a dash and a number
// when a client name is already taken. A longer name that merely begins with ours does not match.
bool IsOwnPort(const char* name) {
  const std::string port = name;
  const std::string own = kOwnClientName;
  return port.compare(0, own.size() + 1, own + ":") == 0 || port.compare(0, own.size() + 1, own + "-") == 0;
}

}  // namespace

std::size_t ByteRing::WriteSpace() const {
  // Both counters only grow, and their difference is the bytes in use: written 16390 and read 10
  // leave 4 free. The acquire pairs with the reader's release, so a slot counts as free only after
  // its bytes were copied out.
  return kCapacity - (written_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire));
}

std::size_t ByteRing::ReadSpace() const {
  return written_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed);
}

void ByteRing::Write(const void* bytes, std::size_t length) {
  const std::size_t at = written_.load(std::memory_order_relaxed);
  const auto* from = static_cast<const unsigned char*>(bytes);
  // The position wraps at the capacity: 4 bytes written at 16382 land in slots 16382, 16383, 0 and
  // 1.
  for (std::size_t i = 0; i < length; ++i) bytes_[(at + i) % kCapacity] = from[i];
  // Stored last, with release, so a reader that sees the new count also sees the bytes.
  written_.store(at + length, std::memory_order_release);
}

void ByteRing::CopyOut(std::size_t from, void* bytes, std::size_t length) const {
  auto* to = static_cast<unsigned char*>(bytes);
  for (std::size_t i = 0; i < length; ++i) to[i] = bytes_[(from + i) % kCapacity];
}

// Leaves the read position alone, so a message whose length was peeked at can still be left for a
// later cycle.
void ByteRing::Peek(void* bytes, std::size_t length) const {
  CopyOut(read_.load(std::memory_order_relaxed), bytes, length);
}

void ByteRing::Read(void* bytes, std::size_t length) {
  const std::size_t at = read_.load(std::memory_order_relaxed);
  CopyOut(at, bytes, length);
  read_.store(at + length, std::memory_order_release);
}

void ByteRing::Skip(std::size_t length) {
  read_.store(read_.load(std::memory_order_relaxed) + length, std::memory_order_release);
}

bool WaitForJackConnectionFrom(const std::string& source, std::chrono::milliseconds limit) {
  jack_client_t* watcher = SharedJackClient();
  if (watcher == nullptr) return false;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    jack_port_t* port = jack_port_by_name(watcher, source.c_str());
    if (port == nullptr) return false;
    // The server's current graph, as the process cycles see it.
    if (const char** connections = jack_port_get_all_connections(watcher, port)) {
      bool ours = false;
      for (const char** name = connections; *name != nullptr; ++name) ours = ours || IsOwnPort(*name);
      jack_free(connections);
      if (ours) return true;
    }
    // Checked after the look at the graph, so even a limit of zero gets one look.
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The callbacks and the port are in place before activation, because Process uses port_ from its
// first cycle. After a failure client_ stays set, and the destructor closes it.
bool JackOutput::Start(const char* clientName, const char* portName) {
  client_ = OpenJackClient(clientName);
  if (client_ == nullptr) return false;
  jack_on_shutdown(client_, ServerGone, this);
  if (jack_set_process_callback(client_, Process, this) != 0) return false;
  port_ = jack_port_register(client_, portName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  return port_ != nullptr && jack_activate(client_) == 0;
}

std::unique_ptr<JackOutput> JackOutput::Open(const char* clientName, const std::string& destination) {
  std::unique_ptr<JackOutput> out(new JackOutput);
  if (!out->Start(clientName, "out")) return nullptr;
  if (jack_connect(out->client_, jack_port_name(out->port_), destination.c_str()) != 0) return nullptr;

  const auto deadline = Clock::now() + kJackConnectionWait;
  while (jack_port_connected(out->port_) <= 0) {
    if (out->serverGone_.load() || Clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::lock_guard<std::mutex> lock(Live().mutex);
  // Listed only once it works; an output that failed earlier belongs to its unique_ptr alone.
  Live().outputs.insert(out.get());
  return out;
}

std::unique_ptr<JackOutput> JackOutput::OpenVirtual(const char* clientName, const char* portName) {
  std::unique_ptr<JackOutput> out(new JackOutput);
  out->virtual_ = true;
  if (!out->Start(clientName, portName)) return nullptr;
  std::lock_guard<std::mutex> lock(Live().mutex);
  Live().outputs.insert(out.get());
  return out;
}

bool CloseWithin(std::unique_ptr<JackOutput> output) {
  if (!output) return true;
  bool mine = false;
  {
    std::lock_guard<std::mutex> lock(Live().mutex);
    mine = Live().outputs.erase(output.get()) != 0;
  }
  if (!mine) {
    output.release();  // closed at an interrupt already
    return true;
  }
  return DestroyWithin(std::move(output));
}

void CloseEveryJackOutput() {
  std::set<JackOutput*> taken;
  {
    std::lock_guard<std::mutex> lock(Live().mutex);
    // Emptied under the lock but closed outside it, so a slow close does not hold up other users
    // of the set.
    taken.swap(Live().outputs);
  }
  for (JackOutput* output : taken) DestroyWithin(std::unique_ptr<JackOutput>(output));
}

JackOutput::~JackOutput() {
  // Closing stops the process callback before the ring it reads goes.
  if (client_ != nullptr) jack_client_close(client_);
}

void JackOutput::ServerGone(void* self) { static_cast<JackOutput*>(self)->serverGone_.store(true); }

// Moves whole queued messages into this cycle's buffer. A message that does
// not fit waits for the next cycle rather than being dropped.
int JackOutput::Process(jack_nframes_t frames, void* self) {
  auto* out = static_cast<JackOutput*>(self);
  void* buffer = jack_port_get_buffer(out->port_, frames);
  // JACK does not empty an output buffer between cycles, so this comes before any way out of the
  // loop; otherwise old events could go out again.
  jack_midi_clear_buffer(buffer);
  ByteRing& ring = out->ring_;
  for (;;) {
    Length length = 0;
    if (ring.ReadSpace() < sizeof length) break;
    ring.Peek(&length, sizeof length);
    // The length may be visible before its message: a 3-byte message takes 4 + 3 = 7 bytes, and
    // with only 4 readable it waits, header untouched.
    if (ring.ReadSpace() < sizeof length + length) break;
    jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, length);
    if (event == nullptr) {
      // With events already in the buffer, it is merely full for this cycle, and the message stays
      // queued.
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

// The ring takes one writer, so calls must not overlap. Every error return comes before the first
// write, so a failed send leaves no partial message behind.
MMRESULT JackOutput::Send(const unsigned char* bytes, std::size_t length) {
  if (serverGone_.load()) return MIDIERR_NODEVICE;
  // The destination's client closing takes its connections with it.
  if (jack_port_connected(port_) <= 0) return virtual_ ? MMSYSERR_NOERROR : MIDIERR_NODEVICE;
  const std::size_t needed = sizeof(Length) + length;
  // The longest message is 16384 - 4 = 16380 bytes; a longer one would wait for room that can
  // never come.
  if (needed > ByteRing::kCapacity) return MMSYSERR_INVALPARAM;

  const auto deadline = Clock::now() + kRoomWait;
  while (ring_.WriteSpace() < needed) {
    if (serverGone_.load()) return MIDIERR_NODEVICE;
    if (Clock::now() >= deadline) return MMSYSERR_ERROR;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The process cycle takes a message only once all of it is in.
  const Length header = static_cast<Length>(length);
  ring_.Write(&header, sizeof header);
  ring_.Write(bytes, length);
  return MMSYSERR_NOERROR;
}

}  // namespace midi_layer

#endif  // __UNIX_JACK__

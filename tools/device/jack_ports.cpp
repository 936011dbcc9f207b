#include "device/jack_ports.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <semaphore.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/jack/byte_ring.h"
#include "platform/jack/jack_client.h"
#include "platform/jack/memory_lock.h"
#include "platform/midi_common/bounded_jobs.h"
#include "platform/midi_common/incoming_sysex.h"

namespace device {
namespace {

using Clock = std::chrono::steady_clock;
using midi_layer::ByteRing;
using Length = std::uint32_t;  // each message in a ring is its length, then its bytes

// Far beyond a few process cycles; past it the server is not running them.
constexpr auto kRoomWait = std::chrono::milliseconds(1000);

// Set on the process thread while it hands messages to the in-cycle
// handler: what that handler sends is this cycle's.
thread_local bool t_inCycle = false;

// What the process cycles share with the other threads. Left alive when a
// close does not finish: the cycles of a client still closing may run.
struct Cycles {
  jack_client_t* client = nullptr;  // set before the activation, never changed after
  jack_port_t* input = nullptr;
  jack_port_t* output = nullptr;
  MessageHandler arrived;
  MessageHandler inCycle;

  // The process thread's alone.
  midi_layer::EventJoiner joiner;
  midi_layer::EventJoiner::Out whole;  // each joined message, to the handler or the reader
  bool took = false;
  jack_nframes_t nextFrame = 0;  // the earliest frame for the next message
  ByteRing answers;              // written and read by the process thread only

  ByteRing incoming;   // process thread -> reader thread
  sem_t wake;          // posted by a cycle that took messages in, and by the close
  ByteRing outgoing;   // the device's other threads -> process thread
  std::mutex sending;  // one writer of outgoing at a time; never taken by the process thread

  std::atomic<jack_nframes_t> gap{48};  // frames from one message to the next on the wire
  std::atomic<bool> gone{false};        // the server shut the client down
  std::atomic<bool> closing{false};
  std::thread reader;

  Cycles() { sem_init(&wake, 0, 0); }
};

void Put(ByteRing& ring, const std::uint8_t* bytes, std::size_t length) {
  const Length header = static_cast<Length>(length);
  ring.Write(&header, sizeof header);
  ring.Write(bytes, length);
}

// Whole messages from ring into buffer, each a gap after the one before;
// false when the cycle had no room left for the next.
bool Place(ByteRing& ring, void* buffer, Cycles& c, jack_nframes_t start, jack_nframes_t frames) {
  const jack_nframes_t gap = c.gap.load(std::memory_order_relaxed);
  for (;;) {
    Length length = 0;
    if (ring.ReadSpace() < sizeof length) return true;
    ring.Peek(&length, sizeof length);
    if (ring.ReadSpace() < sizeof length + length) return true;
    const jack_nframes_t offset = c.nextFrame - start;
    if (offset >= frames) return false;
    jack_midi_data_t* event = jack_midi_event_reserve(buffer, offset, length);
    if (event == nullptr) {
      // Too big for any cycle: it would hold everything behind it. A full
      // buffer only defers it to a later cycle.
      if (jack_midi_get_event_count(buffer) != 0 || length <= jack_midi_max_event_size(buffer)) return false;
      ring.Skip(sizeof length + length);
      continue;
    }
    ring.Skip(sizeof length);
    ring.Read(event, length);
    c.nextFrame = start + offset + gap;
  }
}

// On JACK's process thread: nothing here blocks or allocates beyond what the
// joiner holds of an unfinished message.
int Process(jack_nframes_t frames, void* self) {
  Cycles& c = *static_cast<Cycles*>(self);
  // PipeWire's libjack gives no buffer now and then while it links ports.
  if (void* in = jack_port_get_buffer(c.input, frames)) {
    const std::uint32_t count = jack_midi_get_event_count(in);
    t_inCycle = true;
    for (std::uint32_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, in, i) == 0 && event.size != 0)
        c.joiner.Add(event.buffer, event.size, c.whole);
    }
    t_inCycle = false;
    if (c.took) {
      c.took = false;
      sem_post(&c.wake);
    }
  }
  void* out = jack_port_get_buffer(c.output, frames);
  if (out == nullptr) return 0;
  jack_midi_clear_buffer(out);
  if (c.outgoing.ReadSpace() == 0 && c.answers.ReadSpace() == 0) return 0;
  const jack_nframes_t start = jack_last_frame_time(c.client);
  c.nextFrame = midi_layer::FirstFrameForNext(c.nextFrame, start, c.gap.load(std::memory_order_relaxed));
  // What the other threads queued first, then this cycle's answers.
  if (Place(c.outgoing, out, c, start, frames)) Place(c.answers, out, c, start, frames);
  return 0;
}

int RateChanged(jack_nframes_t rate, void* self) {
  static_cast<Cycles*>(self)->gap.store(midi_layer::FramesPerMillisecond(rate));
  return 0;
}

void ServerGone(void* self) { static_cast<Cycles*>(self)->gone.store(true); }

// Off the process thread: whole messages from the cycles to the handler.
void Read(Cycles* c) {
  std::vector<std::uint8_t> message;
  for (;;) {
    while (sem_wait(&c->wake) != 0 && errno == EINTR) {
    }
    if (c->closing.load()) return;
    for (;;) {
      Length length = 0;
      if (c->incoming.ReadSpace() < sizeof length) break;
      c->incoming.Peek(&length, sizeof length);
      if (c->incoming.ReadSpace() < sizeof length + length) break;
      message.resize(length);
      c->incoming.Skip(sizeof length);
      c->incoming.Read(message.data(), length);
      c->arrived(message.data(), message.size());
    }
  }
}

jack_client_t* OpenClient(const std::string& name) {
  // Both held across the open, as for the updater's clients.
  const midi_layer::LockLimitLowered limited;
  const midi_layer::LockCapabilityDropped unlocked;
  // With several servers running at once an open now and then fails on its
  // own, and the next one works.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (attempt != 0) std::this_thread::sleep_for(std::chrono::milliseconds(3 * attempt));
    jack_status_t status{};
    if (jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status)) return client;
  }
  return nullptr;
}

// The client, its ports and callbacks, activated; false leaves nothing open.
bool Start(Cycles& c, const std::string& name) {
  c.client = OpenClient(name);
  if (c.client == nullptr) return false;
  c.input = jack_port_register(c.client, "MIDI In", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  c.output = jack_port_register(c.client, "MIDI Out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  c.gap.store(midi_layer::FramesPerMillisecond(jack_get_sample_rate(c.client)));
  jack_on_shutdown(c.client, ServerGone, &c);
  const bool ready = c.input != nullptr && c.output != nullptr &&
                     jack_set_sample_rate_callback(c.client, RateChanged, &c) == 0 &&
                     jack_set_process_callback(c.client, Process, &c) == 0 && jack_activate(c.client) == 0;
  if (!ready) {
    jack_client_close(c.client);
    c.client = nullptr;
  }
  return ready;
}

class Port : public JackDevicePort {
 public:
  explicit Port(Cycles* cycles) : c_(cycles) {}
  ~Port() override { Close(); }

  bool Send(const std::uint8_t* bytes, std::size_t length) override {
    if (c_ == nullptr || c_->gone.load() || c_->closing.load()) return false;
    const std::size_t needed = sizeof(Length) + length;
    if (needed > ByteRing::kCapacity) return false;
    if (t_inCycle) {
      if (!c_->answers.HasRoomFor(needed)) return false;
      Put(c_->answers, bytes, length);
      return true;
    }
    std::lock_guard<std::mutex> lock(c_->sending);
    const auto deadline = Clock::now() + kRoomWait;
    while (!c_->outgoing.HasRoomFor(needed)) {
      if (c_->gone.load() || Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Put(c_->outgoing, bytes, length);
    return true;
  }

  bool Close() override {
    if (c_ == nullptr) return closed_;
    Cycles* const c = c_;
    c_ = nullptr;
    c->closing.store(true);
    jack_client_t* const client = c->client;
    closed_ = midi_layer::RunWithin(midi_layer::kCloseLimit, [client] { jack_client_close(client); });
    sem_post(&c->wake);
    if (c->reader.joinable()) c->reader.join();
    if (closed_) delete c;  // else its cycles may still run: it stays
    return closed_;
  }

 private:
  Cycles* c_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<JackDevicePort> OpenJackPort(const std::string& client, MessageHandler arrived,
                                             MessageHandler inCycle, std::string& why) {
  // PipeWire's libjack runs its clients at the desktop's cycle (1,024 frames
  // and more) unless asked: a short one keeps the answer prompt. Other servers
  // leave it alone, and so does a choice the user made.
  setenv("PIPEWIRE_LATENCY", "64/48000", 0);
  auto* c = new Cycles;
  c->arrived = std::move(arrived);
  c->inCycle = std::move(inCycle);
  c->whole = [c](const unsigned char* bytes, std::size_t length) {
    if (c->inCycle) {
      c->inCycle(bytes, length);
    } else if (c->incoming.HasRoomFor(sizeof(Length) + length)) {
      // A reader that fell behind loses what finds no room, as a full MIDI buffer would.
      Put(c->incoming, bytes, length);
      c->took = true;
    }
  };
  try {
    c->reader = std::thread(Read, c);
  } catch (...) {
    delete c;
    why = "no thread for the JACK port";
    return nullptr;
  }
  // A server that does not answer counts as none; the open left behind then
  // keeps what it uses.
  auto started = std::make_shared<std::atomic<bool>>(false);
  const bool answered = midi_layer::RunWithin(midi_layer::kOpenLimit,
                                              [c, client, started] { started->store(Start(*c, client)); });
  if (!answered || !started->load()) {
    c->closing.store(true);
    sem_post(&c->wake);
    c->reader.join();
    if (answered) delete c;
    why = answered ? "no JACK server running" : "the JACK server did not answer";
    return nullptr;
  }
  return std::make_unique<Port>(c);
}

}  // namespace device

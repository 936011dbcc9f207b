/*
 * Plays a MIDI device on a JACK server from inside the test process, on two threads. JACK's
 * process callback copies incoming events into inbox_ and writes out the entries of due_ whose
 * time has come; the worker takes one message at a time from inbox_, gives it to device_, lets
 * dress_ turn the replies into events and enters these in due_ under the time they are to leave.
 * One mutex guards the queues, the device, the counters and the stop flag. The ports are
 * registered before the client is activated, because the callback uses them from its first cycle.
 */
#include "matrix/wire_device.h"

#include <jack/midiport.h>

#include <algorithm>

// Two JACK clients in one process hand events to each other through the
// server, whose wake-ups ThreadSanitizer cannot see (in use the module is
// another process): what this client writes into JACK's buffers and reads
// out of them is left unwatched, and only that.
#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#define UNWATCHED_BEGIN()                          \
  do {                                             \
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);  \
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__); \
  } while (0)
#define UNWATCHED_END()                          \
  do {                                           \
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__); \
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);  \
  } while (0)
#else
#define UNWATCHED_BEGIN() \
  do {                    \
  } while (0)
#define UNWATCHED_END() \
  do {                  \
  } while (0)
#endif

namespace wire {

std::vector<Event> AsItIs(const Bytes& reply, unsigned) { return {{reply, {}}}; }

WireDevice::WireDevice(const std::string& server, device::Config config, Dress dress)
    : device_(std::move(config)), dress_(std::move(dress)) {
  jack_status_t status{};
  jack_client_t* client =
      jack_client_open("Korvanel III", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                       &status, server.c_str());
  // Nothing has been started yet: ready() stays false, and the destructor finds no client to close
  // and no thread to join.
  if (client == nullptr) return;
  in_ = jack_port_register(client, "MIDI In", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  out_ = jack_port_register(client, "MIDI Out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  worker_ = std::thread([this] { Work(); });
  // JACK takes a process callback only while the client is inactive, hence the order. client_ is
  // set last, so ready() means every step worked; on failure the client is closed here, as the
  // destructor will not know of it.
  if (in_ == nullptr || out_ == nullptr || jack_set_process_callback(client, Process, this) != 0 ||
      jack_activate(client) != 0) {
    jack_client_close(client);
    return;
  }
  client_ = client;
}

WireDevice::~WireDevice() {
  // The client first, so no cycle comes to us while we go.
  if (client_ != nullptr) jack_client_close(client_);
  {
    // Set under the lock, so that a worker between its test of the flag and its sleep cannot miss
    // the wake-up.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  arrived_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void WireDevice::Send(const std::vector<Event>& events) { Schedule(Clock::now(), events); }

// Looks at due_ alone: a message still in inbox_ has no events there yet. The test comes before
// the deadline, so a limit of 0 still gets one look.
bool WireDevice::Drained(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (due_.empty()) return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

Bytes WireDevice::AcceptedImage() {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_.AcceptedImage();
}

std::map<unsigned, std::uint8_t> WireDevice::LastWords() {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_.LastWords();
}

unsigned WireDevice::carried() {
  std::lock_guard<std::mutex> lock(mutex_);
  return carried_;
}

// A test's client, not a product's: a lock in the cycle is short and costs
// nothing that matters here.
int WireDevice::Process(jack_nframes_t frames, void* self) {
  auto* wire = static_cast<WireDevice*>(self);
  void* in = jack_port_get_buffer(wire->in_, frames);
  void* out = jack_port_get_buffer(wire->out_, frames);
  jack_midi_clear_buffer(out);
  const auto now = Clock::now();
  std::lock_guard<std::mutex> lock(wire->mutex_);
  const std::uint32_t count = jack_midi_get_event_count(in);
  for (std::uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, in, i) != 0) continue;
    Bytes bytes(event.size);
    UNWATCHED_BEGIN();
    std::copy(event.buffer, event.buffer + event.size, bytes.begin());
    UNWATCHED_END();
    wire->inbox_.push_back(std::move(bytes));
  }
  if (count != 0) wire->arrived_.notify_all();
  // Entries due at the same time leave in the order they were entered, which a multimap keeps.
  while (!wire->due_.empty() && wire->due_.begin()->first <= now) {
    const Bytes& bytes = wire->due_.begin()->second;
    // What does not fit goes in the next cycle, in its order.
    bool written = jack_midi_max_event_size(out) >= bytes.size();
    if (written) {
      UNWATCHED_BEGIN();
      written = jack_midi_event_write(out, 0, bytes.data(), bytes.size()) == 0;
      UNWATCHED_END();
    }
    if (!written) {
      // Counts cycles that stopped short, not events: one event held back for three cycles adds 3.
      ++wire->carried_;
      break;
    }
    wire->due_.erase(wire->due_.begin());
  }
  return 0;
}

void WireDevice::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    arrived_.wait(lock, [this] { return stopping_ || !inbox_.empty(); });
    if (stopping_) return;
    const Bytes message = std::move(inbox_.front());
    inbox_.pop_front();
    // Taken before Receive, so the device's working time is not added to the delay: a delayMs of 5
    // and an after of 300 microseconds make 5.3 ms from here.
    const auto at = Clock::now();
    const device::Delivery delivery = device_.Receive(message.data(), message.size());
    for (const device::Reply& reply : delivery.replies) {
      const std::vector<Event> events = dress_(reply.bytes, ++answers_);
      const auto due = at + std::chrono::milliseconds(reply.delayMs);
      for (const Event& event : events) due_.emplace(due + event.after, event.bytes);
    }
  }
}

// Takes the lock itself, so Work, which already holds it, enters its events in due_ directly.
void WireDevice::Schedule(Clock::time_point at, const std::vector<Event>& events) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Event& event : events) due_.emplace(at + event.after, event.bytes);
}

}  // namespace wire

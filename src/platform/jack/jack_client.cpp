// Fenced by the macro that RtMidi's own build defines for JACK, so elsewhere
// (macOS, say) only the rules and the answers without JACK remain.
#include "platform/jack/jack_client.h"

#include <mutex>
#include <thread>

#include "platform/midi_common/own_clients.h"

namespace midi_layer {
namespace {

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// ALSA's Midi Through, as bridged in by JACK, a2j or a sound server.
bool IsMidiThrough(const std::string& name) {
  return Contains(name, "Midi Through") || Contains(name, "Midi-Through");
}

}  // namespace

bool WithJackOpenRetries(const std::function<bool()>& attempt) {
  // Kept short, as it is also what a machine without a server pays.
  constexpr int kAttempts = 4;
  for (int n = 1; n <= kAttempts; ++n) {
    if (n > 1) std::this_thread::sleep_for(std::chrono::milliseconds(3 * (n - 1)));
    if (attempt()) return true;
  }
  return false;
}

bool ListedOnJack(const JackPort& port, std::string& shown) {
  if (IsOwnClient(port.name.substr(0, port.name.find(':')))) return false;
  if (IsMidiThrough(port.name)) return false;
  for (const std::string& alias : port.aliases) {
    if (IsMidiThrough(alias)) return false;
  }
  // JACK's own ALSA bridge gives a driver-prefixed alias first and the
  // device's "client:port" second; a2j and the sound servers one of their own.
  shown = ShownName(port.physical && !port.aliases.empty() ? port.aliases.back() : port.name);
  return true;
}

unsigned FramesPerMillisecond(unsigned sampleRate) { return (sampleRate + 999) / 1000; }

std::uint32_t FirstFrameForNext(std::uint32_t due, std::uint32_t start, std::uint32_t gap) {
  // Compared as a signed difference, so the frame counter may wrap.
  const auto ahead = static_cast<std::int32_t>(due - start);
  return ahead < 0 || ahead > static_cast<std::int32_t>(gap) ? start : due;
}

unsigned RoundTripPolls(unsigned period, unsigned sampleRate) {
  if (sampleRate == 0) return 0;
  // A message taken in one cycle reaches the device in that one or the next;
  // its answer goes out in the device's next cycle and comes in with it or
  // the one after: three cycles at the most, and the threads that carry it
  // each way a millisecond more.
  constexpr unsigned kCycles = 3;
  constexpr unsigned kThreads = 2;
  const unsigned long long frames = static_cast<unsigned long long>(kCycles) * period;
  return static_cast<unsigned>((frames * 1000 + sampleRate - 1) / sampleRate) + kThreads;
}

}  // namespace midi_layer

#if defined(__UNIX_JACK__)

#include <jack/jack.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/jack/byte_ring.h"
#include "platform/jack/jack_cycles.h"
#include "platform/jack/memory_lock.h"
#include "platform/midi_common/bounded_jobs.h"
#include "platform/midi_common/incoming_sysex.h"

namespace midi_layer {
namespace {

using Clock = std::chrono::steady_clock;

// Far beyond a few process cycles; past it the server is not running them.
constexpr auto kRoomWait = std::chrono::milliseconds(1000);
// How often a wait for the graph looks again: a cycle is about a millisecond.
constexpr auto kGraphPoll = std::chrono::microseconds(200);

void DropJackMessage(const char*) {}

// The process's clients and what their cycles share with the other threads.
// Never destroyed: an interrupt, a job left behind or the delivery thread
// may still come to it once the exit has begun.
struct Link {
  // An interrupt closes the clients while the main thread is held wherever
  // it was: nothing the close needs is behind a lock.
  std::atomic<bool> tried{false};  // an open was made or the clients were closed: no other
  // Null until active, and once closed. The input's client reads the graph.
  std::atomic<jack_client_t*> inClient{nullptr};
  std::atomic<jack_client_t*> outClient{nullptr};
  // The ports are registered once their clients are active and before the
  // clients are published; never changed after.
  InputCycles input;
  OutputCycles output;

  std::mutex mutex;          // guards what follows; never held across a call into libjack
  std::string connected[2];  // by side: the port we last connected to it

  std::atomic<bool> serverGone{false};
  std::atomic<unsigned> disconnections{0};  // in the whole graph, as the server tells them
  std::atomic<jack_nframes_t> rate{48000};
  std::atomic<jack_nframes_t> period{0};  // frames of one process cycle, as the server runs it now

  // The module the ports are connected to, as the notices are checked
  // against it (guarded by mutex): by side, the client and the port we
  // connected to, and the port's handle as the graph gave it then.
  jack_client_t* reader = nullptr;  // the input's client, set before its activation
  std::string moduleClient[2];
  std::string modulePort[2];
  jack_port_t* moduleHandle[2] = {nullptr, nullptr};
  std::atomic<JackNotice> notice{JackNotice::None};
  std::string otherSender;  // guarded by mutex

  std::mutex sending;  // one writer of the outgoing ring at a time

  std::mutex receiving;  // held while the receiver runs
  JackReceiver receiver;
  std::atomic<unsigned> receivers{0};  // receivers set so far: a new one starts with nothing held
  std::once_flag deliveryStarted;
  std::atomic<bool> stopping{false};
};

Link& TheLink() {
  static Link* const link = new Link;
  static struct CloseAtExit {
    ~CloseAtExit() { CloseJackClient(); }
  } closeAtExit;
  return *link;
}

int SampleRateChanged(jack_nframes_t rate, void* self) {
  Link& link = *static_cast<Link*>(self);
  link.output.gap.store(FramesPerMillisecond(rate));
  link.rate.store(rate);
  return 0;
}

int BufferSizeChanged(jack_nframes_t frames, void* self) {
  Link& link = *static_cast<Link*>(self);
  link.period.store(frames);
  link.output.cycleChanged.store(true);
  return 0;
}

void ServerGone(void* self) { static_cast<Link*>(self)->serverGone.store(true); }

std::string ClientOf(const std::string& port) { return port.substr(0, port.find(':')); }

// The first notice is kept; from it on our input takes nothing in (a wait for
// the module's answer looks for it at every poll).
void Notice(Link& link, JackNotice notice, const std::string& other = {}) {
  {
    std::lock_guard<std::mutex> lock(link.mutex);
    if (link.notice.load() != JackNotice::None || link.modulePort[0].empty()) return;
    link.otherSender = other;
    link.notice.store(notice);
  }
  link.input.deaf.store(true, std::memory_order_release);
}

// A connection into our input from any port but the module's is another
// program's.
void PortConnected(jack_port_id_t a, jack_port_id_t b, int connected, void* self) {
  Link& link = *static_cast<Link*>(self);
  if (connected == 0) {
    link.disconnections.fetch_add(1, std::memory_order_release);
    return;
  }
  if (link.reader == nullptr) return;
  jack_port_t* const from = jack_port_by_id(link.reader, a);
  if (from == nullptr || jack_port_by_id(link.reader, b) != link.input.port) return;
  const std::string name = jack_port_name(from);
  std::string module;
  {
    std::lock_guard<std::mutex> lock(link.mutex);
    module = link.modulePort[0];
  }
  if (!module.empty() && name != module) Notice(link, JackNotice::OtherSender, ClientOf(name));
}

void ClientRegistered(const char* name, int registered, void* self) {
  Link& link = *static_cast<Link*>(self);
  if (registered != 0 || name == nullptr) return;
  bool module = false;
  {
    std::lock_guard<std::mutex> lock(link.mutex);
    for (const std::string& client : link.moduleClient)
      module = module || (!client.empty() && client == name);
  }
  if (module) Notice(link, JackNotice::ModuleGone);
}

// A port that goes is known by the handle the graph gave for it, or while
// libjack still names it, by its name.
void PortRegistered(jack_port_id_t id, int registered, void* self) {
  Link& link = *static_cast<Link*>(self);
  if (registered != 0 || link.reader == nullptr) return;
  jack_port_t* const port = jack_port_by_id(link.reader, id);
  const char* const name = port != nullptr ? jack_port_name(port) : nullptr;
  bool module = false;
  {
    std::lock_guard<std::mutex> lock(link.mutex);
    for (int side = 0; side < 2; ++side) {
      if (link.modulePort[side].empty()) continue;
      module = module || (port != nullptr && port == link.moduleHandle[side]) ||
               (name != nullptr && link.modulePort[side] == name);
    }
  }
  if (module) Notice(link, JackNotice::ModuleGone);
}

// Off the main thread and off the process cycles: events become messages and
// go to the receiver.
void Deliver(Link* link) {
  EventJoiner joiner;
  unsigned joining = link->receivers.load();
  std::vector<unsigned char> event;
  const EventJoiner::Out out = [link](const unsigned char* bytes, std::size_t length) {
    std::lock_guard<std::mutex> lock(link->receiving);
    if (link->receiver) link->receiver(bytes, length);
  };
  ByteRing& incoming = link->input.incoming;
  for (;;) {
    while (sem_wait(&link->input.arrived) != 0 && errno == EINTR) {
    }
    if (link->stopping.load()) return;
    if (link->receivers.load() != joining) {
      joining = link->receivers.load();
      joiner.Reset();
    }
    // A cycle posts once it has written all it took in; a part still missing
    // comes with the next post.
    for (;;) {
      CycleLength length = 0;
      if (incoming.ReadSpace() < sizeof length) break;
      incoming.Peek(&length, sizeof length);
      if (incoming.ReadSpace() < sizeof length + length) break;
      event.resize(length);
      incoming.Skip(sizeof length);
      incoming.Read(event.data(), length);
      joiner.Add(event.data(), event.size(), out);
    }
  }
}

struct Held {
  jack_client_t* client;
  jack_port_t* ours;
};

int Index(JackSide side) { return side == JackSide::Input ? 0 : 1; }

// Nulls when there is no client. The ports are read only once the client has
// been seen published.
Held Ours(JackSide side) {
  Link& link = TheLink();
  jack_client_t* client =
      (side == JackSide::Input ? link.inClient : link.outClient).load(std::memory_order_acquire);
  if (client == nullptr) return {nullptr, nullptr};
  return {client,
          (side == JackSide::Input ? link.input.port : link.output.port).load(std::memory_order_acquire)};
}

int Connect(jack_client_t* client, JackSide side, const char* ours, const char* other) {
  return side == JackSide::Input ? jack_connect(client, other, ours) : jack_connect(client, ours, other);
}

void Disconnect(jack_client_t* client, JackSide side, const char* ours, const char* other) {
  if (side == JackSide::Input) {
    jack_disconnect(client, other, ours);
  } else {
    jack_disconnect(client, ours, other);
  }
}

// Asks the server to connect our port of that side with other, in place of
// the one we made before, without waiting for it to take effect; true when it
// is made or was already. Every request that changes the graph after one of
// its switches costs the server a copy of its whole connection table (about
// 3 ms with Debian's jackd); one that follows another before the switch does
// not. A connection already in place is not asked for again: even an answer
// of "exists" costs that copy.
bool Request(JackSide side, const std::string& other) {
  const Held held = Ours(side);
  if (held.client == nullptr || held.ours == nullptr) return false;
  const char* mine = jack_port_name(held.ours);
  Link& link = TheLink();
  std::string before;
  {
    std::lock_guard<std::mutex> lock(link.mutex);
    before = link.connected[Index(side)];
  }
  if (before == other && jack_port_connected_to(held.ours, other.c_str()) != 0) return true;
  // Only our own: a connection someone else made to our port (a monitor) stays.
  if (!before.empty() && before != other) Disconnect(held.client, side, mine, before.c_str());
  const int made = Connect(held.client, side, mine, other.c_str());
  std::lock_guard<std::mutex> lock(link.mutex);
  link.connected[Index(side)] = made == 0 || made == EEXIST ? other : std::string();
  return made == 0 || made == EEXIST;
}

// The one device our output could go to in the client of source (a full port
// name), or empty when its client offers none or several.
std::string CompanionDestination(const std::string& source) {
  const std::string client = source.substr(0, source.find(':') + 1);
  std::string found;
  for (const Endpoint& endpoint : ListJackEndpoints(Direction::Destinations)) {
    if (endpoint.id.compare(0, client.size(), client) != 0) continue;
    if (!found.empty()) return {};
    found = endpoint.id;
  }
  return found;
}

// From here on the notices are checked against other, the port our side is
// to be connected to. A new source for our input starts afresh: set before
// the connection is asked for, so that nothing from another port is taken in
// meanwhile, and our own connection is known for the module's.
void Watch(JackSide side, const std::string& other) {
  Link& link = TheLink();
  jack_port_t* const handle =
      link.reader != nullptr ? jack_port_by_name(link.reader, other.c_str()) : nullptr;
  if (side == JackSide::Input) {
    InputCycles& in = link.input;
    const int slot = in.source.load() == 0 ? 1 : 0;
    const std::size_t length = std::min(other.size(), InputCycles::kNameRoom - 1);
    std::memcpy(in.sources[slot], other.data(), length);
    in.sources[slot][length] = '\0';
    in.source.store(slot, std::memory_order_release);
  }
  std::lock_guard<std::mutex> lock(link.mutex);
  const int index = Index(side);
  link.moduleClient[index] = ClientOf(other);
  link.modulePort[index] = other;
  link.moduleHandle[index] = handle;
  if (side == JackSide::Input) {
    link.notice.store(JackNotice::None);
    link.otherSender.clear();
    link.input.deaf.store(false, std::memory_order_release);
  }
}

// Connections to our input made before ours, by anyone but the module.
void NoticeEarlierSenders(const Held& input, const std::string& source) {
  for (const std::string& port : JackConnectionsOf(jack_port_name(input.ours))) {
    if (port != source) Notice(TheLink(), JackNotice::OtherSender, ClientOf(port));
  }
}

}  // namespace

namespace {

// Within a LockLimitLowered.
jack_client_t* OpenOne(const std::string& name) {
  jack_client_t* client = nullptr;
  const LockCapabilityDropped unlocked;
  WithJackOpenRetries([&] {
    jack_status_t status{};
    client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    return client != nullptr;
  });
  return client;
}

jack_port_t* Register(jack_client_t* client, const std::string& name, unsigned long flags) {
  return jack_port_register(client, name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
}

// The output's frame clock and cycle size on client, and the notices of
// their changes; the process callback is the caller's to set, and its port
// is RegisterOutputPort's once the client is active.
bool SetUpOutput(jack_client_t* client, Link& link) {
  link.output.client = client;
  link.output.gap.store(FramesPerMillisecond(jack_get_sample_rate(client)));
  link.rate.store(jack_get_sample_rate(client));
  link.period.store(jack_get_buffer_size(client));
  jack_on_shutdown(client, ServerGone, &link);
  return jack_set_sample_rate_callback(client, SampleRateChanged, &link) == 0 &&
         jack_set_buffer_size_callback(client, BufferSizeChanged, &link) == 0;
}

// The notices of the graph, which the input's client reads; its port is
// RegisterInputPort's once the client is active.
bool SetUpInput(jack_client_t* client, Link& link) {
  link.reader = client;
  jack_on_shutdown(client, ServerGone, &link);
  return jack_set_port_connect_callback(client, PortConnected, &link) == 0 &&
         jack_set_client_registration_callback(client, ClientRegistered, &link) == 0 &&
         jack_set_port_registration_callback(client, PortRegistered, &link) == 0;
}

// Ports are registered once their client is active: a program that connects
// itself to a port of a client not yet active (a patchbay, a listener joining
// the moment the port appears) can hold jackd 1.9.21's activation of that
// client past the open's bound, and the update would end finding no device.
// The cycles take up each port once it is there.
bool RegisterInputPort(jack_client_t* in, const std::string& name, Link& link) {
  link.input.port.store(Register(in, name, JackPortIsInput), std::memory_order_release);
  return link.input.port.load() != nullptr;
}

bool RegisterOutputPort(jack_client_t* out, const std::string& name, Link& link) {
  link.output.port.store(Register(out, name, JackPortIsOutput), std::memory_order_release);
  return link.output.port.load() != nullptr;
}

void CloseBoth(jack_client_t* in, jack_client_t* out) {
  if (out != nullptr && out != in) jack_client_close(out);
  if (in != nullptr) jack_client_close(in);
}

}  // namespace

bool OpenJackClient() {
  Link& link = TheLink();
  if (link.tried.exchange(true)) return link.inClient.load() != nullptr;
  const std::string client = OwnClientName(MidiSystem::Jack);

  // PipeWire's libjack runs its clients at the desktop's cycle (1,024 frames
  // and more) unless asked: a short one keeps the round trip short. Other
  // servers leave it alone, and so does a choice the user made.
  setenv("PIPEWIRE_LATENCY", "64/48000", 0);
  const LockLimitLowered unlocked;
  // The output's client is made beside the input's: libjack opens one client
  // at a time, but the input's activation then overlaps the output's open.
  jack_client_t* in = nullptr;
  jack_client_t* out = nullptr;
  bool outReady = false;
  std::thread outputSide;
  try {
    outputSide = std::thread([&] {
      out = OpenOne(client + kJackOutputClientSuffix);
      outReady = out != nullptr && SetUpOutput(out, link) &&
                 jack_set_process_callback(out, ProcessOutput, &link.output) == 0 &&
                 jack_activate(out) == 0 && RegisterOutputPort(out, "out", link);
    });
  } catch (...) {
    return false;
  }
  in = OpenOne(client);
  bool ready = in != nullptr && SetUpInput(in, link) &&
               jack_set_process_callback(in, ProcessInput, &link.input) == 0 && jack_activate(in) == 0 &&
               RegisterInputPort(in, "in", link);
  if (outputSide.joinable()) outputSide.join();
  ready = ready && outReady;
  if (!ready) {
    CloseBoth(in, out);
    return false;
  }
  link.outClient.store(out, std::memory_order_release);
  link.inClient.store(in, std::memory_order_release);
  // Closed meanwhile (an interrupt, or the exit of a caller that gave up on
  // waiting): the close found nothing to close, so it is done here.
  if (link.stopping.load()) {
    jack_client_t* const closingIn = link.inClient.exchange(nullptr);
    jack_client_t* const closingOut = link.outClient.exchange(nullptr);
    CloseBoth(closingIn, closingOut);
    return false;
  }
  return true;
}

void CloseJackClient() {
  Link& link = TheLink();
  link.tried.store(true);
  link.stopping.store(true);
  jack_client_t* const in = link.inClient.exchange(nullptr);
  jack_client_t* const out = link.outClient.exchange(nullptr);
  sem_post(&link.input.arrived);
  if (in != nullptr || out != nullptr) RunWithin(kCloseLimit, [in, out] { CloseBoth(in, out); });
}

void QuietJack() {
  jack_set_error_function(DropJackMessage);
  jack_set_info_function(DropJackMessage);
}

std::vector<Endpoint> ListJackEndpoints(Direction direction) {
  std::vector<Endpoint> endpoints;
  const Held held = Ours(JackSide::Input);  // only its client reads the graph
  if (held.client == nullptr) return endpoints;
  const unsigned long flags = direction == Direction::Sources ? JackPortIsOutput : JackPortIsInput;
  const char** names = jack_get_ports(held.client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
  if (names == nullptr) return endpoints;
  const std::size_t room = static_cast<std::size_t>(jack_port_name_size());
  std::vector<char> first(room);
  std::vector<char> second(room);
  for (const char** name = names; *name != nullptr; ++name) {
    JackPort port{*name, false, {}};
    if (jack_port_t* found = jack_port_by_name(held.client, *name)) {
      port.physical = (jack_port_flags(found) & JackPortIsPhysical) != 0;
      first[0] = second[0] = '\0';
      char* const aliases[2] = {first.data(), second.data()};
      const int count = jack_port_get_aliases(found, aliases);
      for (int i = 0; i < count && i < 2; ++i) port.aliases.emplace_back(aliases[i]);
    }
    Endpoint endpoint{port.name, {}};
    if (ListedOnJack(port, endpoint.name)) endpoints.push_back(std::move(endpoint));
  }
  jack_free(names);
  return endpoints;
}

bool ConnectJack(JackSide side, const std::string& other) {
  const Held held = Ours(side);
  if (held.client == nullptr || held.ours == nullptr || JackServerGone()) return false;
  // Our output goes to the device's other port in the same breath, before
  // the server's graph switches (see Request); the output's own open then
  // finds it made.
  Watch(side, other);
  if (!Request(side, other)) return false;
  std::string companion;
  if (side == JackSide::Input && !(companion = CompanionDestination(other)).empty()) {
    Request(JackSide::Output, companion);
  }
  // Read from the graph the process cycles run on.
  const auto deadline = Clock::now() + kJackConnectionWait;
  while (jack_port_connected_to(held.ours, other.c_str()) == 0) {
    if (JackServerGone() || Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kGraphPoll);
  }
  if (side == JackSide::Input) NoticeEarlierSenders(held, other);
  return true;
}

bool JackConnectedTo(JackSide side, const std::string& other) {
  const Held held = Ours(side);
  return held.client != nullptr && held.ours != nullptr &&
         jack_port_connected_to(held.ours, other.c_str()) != 0;
}

bool JackServerGone() { return TheLink().serverGone.load(); }

std::vector<std::string> JackConnectionsOf(const std::string& port) {
  std::vector<std::string> names;
  const Held held = Ours(JackSide::Input);
  if (held.client == nullptr) return names;
  jack_port_t* found = jack_port_by_name(held.client, port.c_str());
  if (found == nullptr) return names;
  if (const char** connected = jack_port_get_all_connections(held.client, found)) {
    for (const char** name = connected; *name != nullptr; ++name) names.emplace_back(*name);
    jack_free(connected);
  }
  return names;
}

unsigned JackDisconnections() { return TheLink().disconnections.load(std::memory_order_acquire); }

JackNotice JackNoticeSeen(std::string& other) {
  Link& link = TheLink();
  const JackNotice notice = link.notice.load();
  if (notice != JackNotice::None) {
    std::lock_guard<std::mutex> lock(link.mutex);
    other = link.otherSender;
  }
  return notice;
}

JackError QueueJackMessage(const unsigned char* bytes, std::size_t length) {
  Link& link = TheLink();
  if (Ours(JackSide::Output).client == nullptr || JackServerGone()) return JackError::NoDevice;
  const std::size_t needed = sizeof(CycleLength) + length;
  if (needed > ByteRing::kCapacity) return JackError::TooLong;
  ByteRing& outgoing = link.output.outgoing;
  std::lock_guard<std::mutex> lock(link.sending);
  const auto deadline = Clock::now() + kRoomWait;
  while (!outgoing.HasRoomFor(needed)) {
    if (JackServerGone()) return JackError::NoDevice;
    if (Clock::now() >= deadline) return JackError::NoRoom;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The process cycle takes a message only once all of it is in.
  const CycleLength header = static_cast<CycleLength>(length);
  outgoing.Write(&header, sizeof header);
  outgoing.Write(bytes, length);
  return JackError::None;
}

unsigned JackRoundTripPolls() {
  const Link& link = TheLink();
  return RoundTripPolls(link.period.load(), link.rate.load());
}

bool WaitForJackQueueToEmpty(std::chrono::milliseconds limit) {
  Link& link = TheLink();
  const auto deadline = Clock::now() + limit;
  while (link.output.outgoing.ReadSpace() != 0) {
    if (Ours(JackSide::Output).client == nullptr || JackServerGone() || Clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(kGraphPoll);
  }
  return true;
}

void SetJackReceiver(JackReceiver receiver) {
  Link& link = TheLink();
  const bool starting = static_cast<bool>(receiver);
  {
    std::lock_guard<std::mutex> lock(link.receiving);
    link.receiver = std::move(receiver);
    link.receivers.fetch_add(1);
  }
  if (!starting) return;
  std::call_once(link.deliveryStarted, [&link] {
    try {
      std::thread(Deliver, &link).detach();
    } catch (...) {
      // No thread to be had: nothing is delivered, as with no buffer queued.
    }
  });
}

}  // namespace midi_layer

#else

namespace midi_layer {

bool OpenJackClient() { return false; }
void CloseJackClient() {}
void QuietJack() {}
std::vector<Endpoint> ListJackEndpoints(Direction) { return {}; }
bool ConnectJack(JackSide, const std::string&) { return false; }
bool JackConnectedTo(JackSide, const std::string&) { return false; }
bool JackServerGone() { return true; }
std::vector<std::string> JackConnectionsOf(const std::string&) { return {}; }
unsigned JackDisconnections() { return 0; }
JackNotice JackNoticeSeen(std::string&) { return JackNotice::None; }
JackError QueueJackMessage(const unsigned char*, std::size_t) { return JackError::NoDevice; }
bool WaitForJackQueueToEmpty(std::chrono::milliseconds) { return true; }
unsigned JackRoundTripPolls() { return 0; }
void SetJackReceiver(JackReceiver) {}

}  // namespace midi_layer

#endif  // __UNIX_JACK__

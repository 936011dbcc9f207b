// Fenced by the macro that RtMidi's own build defines for JACK, so elsewhere
// (macOS, say) only the answers without JACK remain.
#include "platform/rtmidi/jack_clients.h"

#include <mutex>
#include <thread>

#include "platform/rtmidi/bounded_jobs.h"
#include "platform/rtmidi/own_clients.h"

namespace midi_layer {

bool WithJackOpenRetries(const std::function<bool()>& attempt) {
  // Kept short, as it is also what a machine without a server pays.
  constexpr int kAttempts = 4;
  for (int n = 1; n <= kAttempts; ++n) {
    if (n > 1) std::this_thread::sleep_for(std::chrono::milliseconds(3 * (n - 1)));
    if (attempt()) return true;
  }
  return false;
}

#if defined(__UNIX_JACK__)

namespace {

using Clock = std::chrono::steady_clock;

void DropJackMessage(const char*) {}

// One client for the process that only reads the graph (the port lists, the
// connections). Opened and activated on first use, closed once, within its
// bound: at exit, or when an interrupt comes. No new one is opened after.
struct Shared {
  std::mutex mutex;
  jack_client_t* client = nullptr;
  bool tried = false;

  void Close() {
    jack_client_t* closing = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex);
      closing = client;
      client = nullptr;
      tried = true;
    }
    if (closing != nullptr) {
      RunWithin(kCloseLimit, [closing] { jack_client_close(closing); });
    }
  }
};

// Never destroyed, so that an interrupt during the exit still finds it whole.
Shared& TheShared() {
  static Shared* const shared = new Shared;
  static struct CloseAtExit {
    ~CloseAtExit() { shared->Close(); }
  } closeAtExit;
  return *shared;
}

// Null without a server.
jack_client_t* SharedJackClient() {
  Shared& shared = TheShared();
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (!shared.tried) {
    shared.tried = true;
    shared.client = OpenJackClient(OwnClientName(MidiSystem::Jack));
    // A client left open but not active trips libjack 1.9.21 up when the same
    // process opens more clients while others come and go: the server's
    // cycles stall. Active, it is one more client like RtMidi's.
    if (shared.client != nullptr && jack_activate(shared.client) != 0) {
      jack_client_close(shared.client);
      shared.client = nullptr;
    }
  }
  return shared.client;
}

bool IsOwnPort(const char* portName) {
  const std::string name = portName;
  return IsOwnClient(name.substr(0, name.find(':')));
}

}  // namespace

jack_client_t* OpenJackClient(const std::string& name) {
  jack_client_t* client = nullptr;
  WithJackOpenRetries([&] {
    jack_status_t status{};
    client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    return client != nullptr;
  });
  return client;
}

bool JackServerRunning() {
  jack_client_t* client = OpenJackClient(OwnClientName(MidiSystem::Jack));
  if (client == nullptr) return false;
  jack_client_close(client);
  return true;
}

void QuietJack() {
  jack_set_error_function(DropJackMessage);
  jack_set_info_function(DropJackMessage);
}

std::vector<Endpoint> ListJackEndpoints(Direction direction) {
  std::vector<Endpoint> endpoints;
  jack_client_t* client = SharedJackClient();
  if (client == nullptr) return endpoints;
  const unsigned long flags = direction == Direction::Sources ? JackPortIsOutput : JackPortIsInput;
  const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
  if (ports == nullptr) return endpoints;
  for (const char** port = ports; *port != nullptr; ++port) {
    Endpoint endpoint;
    endpoint.id = *port;
    if (ListedAsDevice(MidiSystem::Jack, endpoint.id, endpoint.name)) endpoints.push_back(std::move(endpoint));
  }
  jack_free(ports);
  return endpoints;
}

bool WaitForJackConnectionFrom(const std::string& source) {
  jack_client_t* watcher = SharedJackClient();
  if (watcher == nullptr) return false;
  const auto deadline = Clock::now() + kJackConnectionWait;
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
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void CloseSharedJackClient() { TheShared().Close(); }

#else

bool JackServerRunning() { return false; }
void QuietJack() {}
std::vector<Endpoint> ListJackEndpoints(Direction) { return {}; }
bool WaitForJackConnectionFrom(const std::string&) { return false; }
void CloseSharedJackClient() {}

#endif  // __UNIX_JACK__

}  // namespace midi_layer

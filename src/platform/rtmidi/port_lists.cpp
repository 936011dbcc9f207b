// The device lists: RtMidi's ports, less the system's own and the updater's,
// under the names szPname can hold.
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "platform/rtmidi/midi_system.h"
#include "platform/rtmidi/system_libraries.h"

namespace midi_layer {
namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Our own clients; JACK tells apart clients of one name as "name-01" and on.
bool IsOwnClient(const std::string& client) {
  const std::string own = kOwnClientName;
  return client == own || StartsWith(client, own + "-");
}

// At most 31 bytes, never ending inside a UTF-8 sequence.
std::string Shown(const std::string& name) {
  if (name.size() <= kMaxShownName) return name;
  std::size_t end = kMaxShownName;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

// RtMidi's ALSA names read "client:port C:P", C and P the numbers.
bool ListedOnAlsa(const std::string& name, std::string& shown) {
  const std::size_t colon = name.find(':');
  const std::size_t space = name.rfind(' ');
  if (colon == std::string::npos || space == std::string::npos || space < colon) {
    shown = Shown(name);
    return true;
  }
  const std::string client = name.substr(0, colon);
  const std::string port = name.substr(colon + 1, space - colon - 1);
  const std::string address = name.substr(space + 1);
  char* end = nullptr;
  const long clientNumber = std::strtol(address.c_str(), &end, 10);
  const bool numbered = end != address.c_str() && *end == ':';

  if (numbered && clientNumber == 0) return false;  // System: timer and announcements
  if (client == "Midi Through") return false;
  if (StartsWithNoCase(client, "PipeWire")) return false;  // the sound server's own clients
  if (IsOwnClient(client)) return false;
  shown = Shown(port.empty() ? client : port);
  return true;
}

// JACK names read "client:port".
bool ListedOnJack(const std::string& name, std::string& shown) {
  const std::size_t colon = name.find(':');
  const std::string client = colon == std::string::npos ? name : name.substr(0, colon);
  const std::string port = colon == std::string::npos ? std::string() : name.substr(colon + 1);
  if (IsOwnClient(client)) return false;
  // ALSA's Midi Through as bridged in by a2j or a sound server.
  if (Contains(name, "Midi Through") || Contains(name, "Midi-Through")) return false;
  shown = Shown(port.empty() ? name : port);
  return true;
}

void IgnoreError(RtMidiError::Type, const std::string&, void*) {}

// One object per direction, kept for the process: the list is read the same
// way every time, and opening a system client costs more than reading it.
// Closed at exit, within its bound.
struct Listers {
  std::unique_ptr<RtMidiIn> sources;
  std::unique_ptr<RtMidiOut> destinations;
  ~Listers() {
    CloseWithin(std::move(sources));
    CloseWithin(std::move(destinations));
  }
};

RtMidi* Lister(Direction direction) {
  static Listers listers;
  if (direction == Direction::Sources) {
    if (!listers.sources) listers.sources = MakeMidiIn(OwnClientName(), IgnoreError, nullptr);
    return listers.sources.get();
  }
  if (!listers.destinations) listers.destinations = MakeMidiOut(OwnClientName(), IgnoreError, nullptr);
  return listers.destinations.get();
}

}  // namespace

bool ListedAsDevice(MidiSystem system, const std::string& rtmidiName, std::string& shownName) {
  switch (system) {
    case MidiSystem::AlsaSequencer:
      return ListedOnAlsa(rtmidiName, shownName);
    case MidiSystem::Jack:
      return ListedOnJack(rtmidiName, shownName);
    case MidiSystem::CoreMidi:
      // The updater's own ports are not endpoints there, and the system lists none of its own.
      shownName = Shown(rtmidiName);
      return true;
    case MidiSystem::None:
      break;
  }
  return false;
}

// On JACK the lists come straight from the graph, as RtMidi reads them,
// without a client of RtMidi's that the server's cycles would wait for.
#if defined(__UNIX_JACK__)
namespace {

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
    if (ListedOnJack(endpoint.id, endpoint.name)) endpoints.push_back(std::move(endpoint));
  }
  jack_free(ports);
  return endpoints;
}

}  // namespace
#endif

std::vector<Endpoint> ListEndpoints(Direction direction) {
#if defined(__UNIX_JACK__)
  if (ActiveSystem() == MidiSystem::Jack) return ListJackEndpoints(direction);
#endif
  std::vector<Endpoint> endpoints;
  RtMidi* lister = Lister(direction);
  if (lister == nullptr) return endpoints;
  try {
    const unsigned count = lister->getPortCount();
    for (unsigned i = 0; i < count; ++i) {
      Endpoint endpoint;
      endpoint.id = lister->getPortName(i);
      if (endpoint.id.empty()) continue;
      if (ListedAsDevice(ActiveSystem(), endpoint.id, endpoint.name)) endpoints.push_back(std::move(endpoint));
    }
  } catch (...) {
    endpoints.clear();
  }
  return endpoints;
}

namespace {

struct CountedLists {
  std::mutex mutex;
  std::vector<Endpoint> lists[2];
  bool counted[2] = {false, false};
};

CountedLists& Counted() {
  static CountedLists counted;
  return counted;
}

int Slot(Direction direction) { return direction == Direction::Sources ? 0 : 1; }

}  // namespace

std::size_t CountDevices(Direction direction) {
  std::vector<Endpoint> fresh = ListEndpoints(direction);
  CountedLists& counted = Counted();
  std::lock_guard<std::mutex> lock(counted.mutex);
  counted.lists[Slot(direction)] = std::move(fresh);
  counted.counted[Slot(direction)] = true;
  return counted.lists[Slot(direction)].size();
}

bool CountedDevice(Direction direction, std::size_t index, Endpoint& endpoint) {
  CountedLists& counted = Counted();
  std::unique_lock<std::mutex> lock(counted.mutex);
  if (!counted.counted[Slot(direction)]) {
    lock.unlock();
    CountDevices(direction);
    lock.lock();
  }
  const std::vector<Endpoint>& list = counted.lists[Slot(direction)];
  if (index >= list.size()) return false;
  endpoint = list[index];
  return true;
}

bool FindPortNumber(RtMidi& rtmidi, const std::string& id, unsigned& number) {
  try {
    const unsigned count = rtmidi.getPortCount();
    for (unsigned i = 0; i < count; ++i) {
      if (rtmidi.getPortName(i) == id) {
        number = i;
        return true;
      }
    }
  } catch (...) {
  }
  return false;
}

}  // namespace midi_layer

/*
 * Builds the device lists and keeps the last count of each direction, so that a device number has
 * a fixed meaning between counts. ListEndpoints reads the system afresh on every call, through
 * JACK's own listing or a long-lived RtMidi object. CountDevices stores that result, and
 * CountedDevice looks a number up in the stored list, counting first if nobody has.
 */
#include "platform/midi_common/port_lists.h"

#include <memory>
#include <mutex>

#include "platform/alsa/alsa_sequencer.h"
#include "platform/alsa/rtmidi_objects.h"
#include "platform/jack/jack_client.h"
#include "platform/midi_common/own_clients.h"

namespace midi_layer {
namespace {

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
  const std::string client = OwnClientName(ActiveSystem());
  if (direction == Direction::Sources) {
    // When no object could be made the pointer stays null, so the next call tries again.
    if (!listers.sources) listers.sources = MakeMidiIn(client, IgnoreError, nullptr);
    return listers.sources.get();
  }
  if (!listers.destinations) listers.destinations = MakeMidiOut(client, IgnoreError, nullptr);
  return listers.destinations.get();
}

// Every port in the lister's list, by RtMidi's names; empty when it cannot be read.
std::vector<std::string> RtMidiPortNames(Direction direction) {
  std::vector<std::string> names;
  RtMidi* lister = Lister(direction);
  if (lister == nullptr) return names;
  try {
    const unsigned count = lister->getPortCount();
    for (unsigned i = 0; i < count; ++i) names.push_back(lister->getPortName(i));
  } catch (...) {
    // A list cut short by an exception is dropped whole, so a partial walk is not taken for the
    // full set of ports.
    names.clear();
  }
  return names;
}

}  // namespace

// Bytes from 0x80 up pass unchanged, which leaves UTF-8 names intact; control bytes such as a
// newline or escape become '?'.
std::string ConsoleSafe(std::string name) {
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return name;
}

std::string ShownName(const std::string& name) {
  if (name.size() <= kMaxShownName) return ConsoleSafe(name);
  // The cut moves back while it would fall on a UTF-8 continuation byte (10xxxxxx). With a limit
  // of 8 and a two-byte character at bytes 7 and 8, end goes from 8 to 7 and the character is left
  // out whole.
  std::size_t end = kMaxShownName;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return ConsoleSafe(name.substr(0, end));
}

bool ListedAsDevice(MidiSystem system, const std::string& rtmidiName, std::string& shownName) {
  switch (system) {
    case MidiSystem::Jack:
      return ListedOnJack(JackPort{rtmidiName, false, {}}, shownName);
    case MidiSystem::CoreMidi:
      // The updater's own ports are not endpoints there, and the system lists none of its own.
      shownName = ShownName(rtmidiName);
      return true;
    case MidiSystem::AlsaSequencer:
    case MidiSystem::None:
      break;
  }
  return false;
}

std::vector<Endpoint> ListEndpoints(Direction direction) {
  const MidiSystem system = ActiveSystem();
  if (system == MidiSystem::Jack) return ListJackEndpoints(direction);
  const std::vector<std::string> names = RtMidiPortNames(direction);
  if (system == MidiSystem::AlsaSequencer) return AlsaDevices(direction, names, AlsaSequencerPorts());
  std::vector<Endpoint> endpoints;
  for (const std::string& name : names) {
    // RtMidi's own name is kept beside the shown one, since the port is found again by it when it
    // is opened.
    Endpoint endpoint{name, {}};
    if (!name.empty() && ListedAsDevice(system, name, endpoint.name))
      endpoints.push_back(std::move(endpoint));
  }
  return endpoints;
}

namespace {

// The flags tell a direction never counted from one counted and found empty.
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
  // The system is read before the lock is taken, so a slow walk does not hold up lookups in the
  // stored lists.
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
    // CountDevices takes this same mutex, which is not recursive, so holding it across the call
    // would deadlock.
    lock.unlock();
    CountDevices(direction);
    lock.lock();
  }
  const std::vector<Endpoint>& list = counted.lists[Slot(direction)];
  // The bound is checked under the lock against the list as it is now, and the entry is copied out
  // because a later count replaces the list.
  if (index >= list.size()) return false;
  endpoint = list[index];
  return true;
}

}  // namespace midi_layer

/*
 * Finds which clients feed a given destination port and turns such a list into text for a fixed
 * buffer. The active system decides the route: on JACK the port's connections are read and our own
 * clients dropped, on the ALSA sequencer the address is first parsed out of the port's name.
 * Elsewhere the result is empty.
 */
#include "platform/system_backend/other_senders.h"

#include <algorithm>
#include <cstring>

#include "platform/alsa/alsa_sequencer.h"
#include "platform/jack/jack_client.h"
#include "platform/midi_common/midi_system.h"
#include "platform/midi_common/own_clients.h"
#include "platform/midi_common/port_lists.h"

namespace midi_layer {
namespace {

void AddOnce(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// RtMidi's ALSA names end "C:P", the client's and the port's numbers.
bool AlsaAddress(const std::string& id, int& client, int& port) {
  // The last space and last colon are taken because the name itself may hold both: "Synth:Synth
  // MIDI 1 20:0" gives client 20, port 0.
  const std::size_t space = id.rfind(' ');
  const std::size_t colon = id.rfind(':');
  if (space == std::string::npos || colon == std::string::npos || colon < space) return false;
  try {
    client = std::stoi(id.substr(space + 1, colon - space - 1));
    port = std::stoi(id.substr(colon + 1));
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> OtherSendersTo(const std::string& destination) {
  std::vector<std::string> names;
  switch (ActiveSystem()) {
    case MidiSystem::Jack:
      for (const std::string& port : JackConnectionsOf(destination)) {
        // Two connected ports "synth:out_1" and "synth:out_2" both give "synth", listed once.
        const std::string client = port.substr(0, port.find(':'));
        if (!IsOwnClient(client)) AddOnce(names, client);
      }
      break;
    case MidiSystem::AlsaSequencer: {
      int client = 0;
      int port = 0;
      if (AlsaAddress(destination, client, port)) {
        for (const std::string& name : AlsaSendersTo(client, port)) AddOnce(names, name);
      }
      break;
    }
    case MidiSystem::CoreMidi:
    case MidiSystem::None:
      break;
  }
  return names;
}

void JoinNames(const std::vector<std::string>& names, char* text, std::size_t size) {
  if (size == 0) return;
  constexpr char kMore[] = ", ...";
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string next = (joined.empty() ? "" : ", ") + ConsoleSafe(names[i]);
    // Room is kept for ", ..." after every name but the last.
    const std::size_t needed = joined.size() + next.size() + (i + 1 < names.size() ? sizeof kMore - 1 : 0);
    // Equality counts as too long because the terminator needs a byte: "abc" and "defg" make 9
    // characters and fit a size of 10, not 9.
    if (needed >= size) {
      joined += joined.empty() ? "..." : kMore;
      break;
    }
    joined += next;
  }
  // This cuts only when even "..." does not fit, at a size below 4.
  const std::size_t length = std::min(joined.size(), size - 1);
  std::memcpy(text, joined.data(), length);
  text[length] = '\0';
}

}  // namespace midi_layer

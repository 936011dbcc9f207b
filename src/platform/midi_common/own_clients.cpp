/*
 * Builds the updater's client names and knows them again by their prefix.
 */
#include "platform/midi_common/own_clients.h"

#include <unistd.h>

namespace midi_layer {

bool IsOwnClient(const std::string& clientName) {
  const std::string own = kOwnClientName;
  // "korvanel-update-412" passes by its '-', while "korvanel-updater" has 'r' there and does not.
  return clientName.compare(0, own.size(), own) == 0 &&
         (clientName.size() == own.size() || clientName[own.size()] == '-');
}

std::string OwnClientName(MidiSystem system) {
  if (system != MidiSystem::Jack) return kOwnClientName;
  return std::string(kOwnClientName) + "-" + std::to_string(getpid());
}

}  // namespace midi_layer

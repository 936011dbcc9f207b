#include <string>

#include "platform/platform.h"
#include "platform/update_turn_name.h"

namespace {

HANDLE g_turn = nullptr;  // kept until given back, or to the end of the process

}  // namespace

// Global: one turn for every session of the computer, as the module is one.
bool TakeUpdateTurn() {
  if (g_turn != nullptr) return true;
  const std::string name = "Global\\korvanel-update-one-update-at-a-time" + UpdateTurnSuffix();
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) {
    // Made by another user's updater, whose rights keep us out: it is there all the same.
    return GetLastError() != ERROR_ACCESS_DENIED;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return false;
  }
  g_turn = mutex;
  return true;
}

void GiveBackUpdateTurn() {
  if (g_turn == nullptr) return;
  CloseHandle(g_turn);
  g_turn = nullptr;
}

// WinMM tells no port's other users.
bool MidiOutSharedWith(HMIDIOUT, char* names, std::size_t size) {
  if (size > 0) names[0] = '\0';
  return false;
}

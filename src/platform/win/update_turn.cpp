#include "platform/platform.h"

namespace {

HANDLE g_turn = nullptr;  // kept to the end of the process, which gives the turn back

}  // namespace

// Global: one turn for every session of the computer, as the module is one.
bool TakeUpdateTurn() {
  if (g_turn != nullptr) return true;
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "Global\\korvanel-update-one-update-at-a-time");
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

// WinMM tells no port's other users.
bool MidiOutSharedWith(HMIDIOUT, char* names, std::size_t size) {
  if (size > 0) names[0] = '\0';
  return false;
}

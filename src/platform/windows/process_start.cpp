// Windows' C runtime keeps the numbers 0 to 2 for the standard streams even
// when the program was started without them, so no file opened later takes
// one. Ctrl+C, Ctrl+Break and the console's close end the process with
// STATUS_CONTROL_C_EXIT, as Windows programs stopped so do, once the run has
// said what the module holds; while the ports are open the main thread first
// resets and closes them.
#include <atomic>

#include "platform/platform.h"

namespace {

EndingSignalNotice g_at_ending = nullptr;
std::atomic<bool> g_stop{false};
std::atomic<bool> g_polled{false};

// Long enough for the main thread's bounded resets and closes; the system
// ends a closing console's process after its own limit anyway.
constexpr DWORD kStopTakenWithinMs = 30000;

// Runs on a thread the system starts.
BOOL WINAPI BeforeTheConsoleEnds(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  if (g_stop.exchange(true)) {
    Sleep(kStopTakenWithinMs);
    return TRUE;
  }
  if (!g_polled.load()) {
    if (g_at_ending != nullptr) g_at_ending(event == CTRL_C_EVENT ? 2 : 15);
    ExitProcess(STATUS_CONTROL_C_EXIT);
  }
  // The main thread ends the process; this thread must not end it first.
  Sleep(kStopTakenWithinMs);
  return TRUE;
}

}  // namespace

void OpenMissingStandardStreams() {}
void HandleInterrupts(EndingSignalNotice atEnding) {
  g_at_ending = atEnding;
  SetConsoleCtrlHandler(BeforeTheConsoleEnds, TRUE);
}
bool StopRequested() { return g_stop.load(); }
void SetStopsTakenByPolls(bool polled) { g_polled.store(polled); }
// The system closes WinMM's ports with the process.
void CloseEveryMidiClient() {}

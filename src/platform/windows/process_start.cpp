// Windows' C runtime keeps the numbers 0 to 2 for the standard streams even
// when the program was started without them, so no file opened later takes
// one; and Ctrl+C keeps the console's default action, once the run has said
// what the module holds.
#include "platform/platform.h"

namespace {

EndingSignalNotice g_at_ending = nullptr;

// Runs on a thread the system starts; FALSE leaves the event to the default
// handler, which ends the process.
BOOL WINAPI BeforeTheConsoleEnds(DWORD event) {
  if (g_at_ending != nullptr) g_at_ending(event == CTRL_C_EVENT ? 2 : 15);
  return FALSE;
}

}  // namespace

void OpenMissingStandardStreams() {}
void HandleInterrupts(EndingSignalNotice atEnding) {
  g_at_ending = atEnding;
  SetConsoleCtrlHandler(BeforeTheConsoleEnds, TRUE);
}
// The system closes WinMM's ports with the process.
void CloseEveryMidiClient() {}

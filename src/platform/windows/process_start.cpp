// Windows' C runtime keeps the numbers 0 to 2 for the standard streams even
// when the program was started without them, so no file opened later takes
// one; and Ctrl+C keeps the console's default action, once the trace, when
// asked for, has said what the module holds.
#include "platform/platform.h"
#include "shared/trace.h"

namespace {

// Runs on a thread the system starts; FALSE leaves the event to the default
// handler, which ends the process.
BOOL WINAPI BeforeTheConsoleEnds(DWORD event) {
  TraceEndBySignal(event == CTRL_C_EVENT ? 2 : 15);
  return FALSE;
}

}  // namespace

void OpenMissingStandardStreams() {}
void HandleInterrupts() { SetConsoleCtrlHandler(BeforeTheConsoleEnds, TRUE); }

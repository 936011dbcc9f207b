// The in-process runs share the test process: its signals stay the test
// runner's, and there is no MIDI client to close.
#include "platform/platform.h"

void HandleInterrupts(EndingSignalNotice) {}
void CloseEveryMidiClient() {}
bool StopRequested() { return false; }
void SetStopsTakenByPolls(bool) {}

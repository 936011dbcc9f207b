// Off Windows the ending signals are taken by the interrupt thread
// (interrupt.cpp): the main thread is never asked to stop.
#include "platform/platform.h"

bool StopRequested() { return false; }
void SetStopsTakenByPolls(bool) {}

// The console pause on Windows: the command interpreter's own "pause", run in
// this console; its result is of no interest.
#include <cstdlib>

#include "platform/platform.h"

void RunPauseCommand() { static_cast<void>(std::system("pause")); }

// The console pause on Windows: the command interpreter's own "pause", run in
// this console; its result is of no interest.
#include <cstdlib>

#include "platform/platform.h"

void RunPauseCommand() {
  // A key pressed during the transfer must not end the pause before the
  // verdict has been read; fails harmlessly when the input is no console.
  FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
  static_cast<void>(std::system("pause"));
}

// The console pause off Windows: the same prompt, then one key.
// A terminal gives a single key press (no Enter, no echo); a file or a pipe
// gives one byte or the end of its input.
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/platform.h"
#include "platform/posix/interrupt.h"

namespace {

termios g_saved_terminal;
// Set while the terminal has the pause's settings: an interrupt then gives it back.
std::atomic<bool> g_terminal_changed{false};

void WaitForOneByte() {
  unsigned char key = 0;
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
}

void WaitForOneKey() {
  termios raw = g_saved_terminal;
  // ISIG stays on, so Ctrl+C still interrupts.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_terminal_changed.store(true);
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  WaitForOneByte();
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
  g_terminal_changed.store(false);
}

}  // namespace

void RestoreTerminalAfterPause() {
  if (g_terminal_changed.load()) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
}

void RunPauseCommand() {
  std::printf("Press any key to continue . . . ");
  std::fflush(stdout);

  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_saved_terminal) == 0) {
    WaitForOneKey();
  } else {
    WaitForOneByte();
  }

  std::printf("\n");
  std::fflush(stdout);
}

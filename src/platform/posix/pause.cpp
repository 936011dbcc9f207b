// The console pause off Windows: the same prompt, then one key.
// A terminal gives a single key press (no Enter, no echo); a file or a pipe
// gives one byte or the end of its input.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/platform.h"

namespace {

termios g_saved_terminal;

constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// An interrupt during the pause still ends the process by the default action,
// but not before the terminal has its echo and line editing back.
void RestoreAndDie(int signal_number) {
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void WaitForOneByte() {
  unsigned char key = 0;
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
}

void WaitForOneKey() {
  struct sigaction restore {};
  restore.sa_handler = RestoreAndDie;
  sigemptyset(&restore.sa_mask);
  struct sigaction previous[sizeof kEndingSignals / sizeof kEndingSignals[0]];
  for (std::size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
    sigaction(kEndingSignals[i], &restore, &previous[i]);
  }

  termios raw = g_saved_terminal;
  // ISIG stays on, so Ctrl+C still interrupts.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  WaitForOneByte();
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);

  for (std::size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
    sigaction(kEndingSignals[i], &previous[i], nullptr);
  }
}

}  // namespace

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

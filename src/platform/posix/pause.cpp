// The console pause off Windows: the same prompt, then one key.
// A terminal gives a single key press (no Enter, no echo), typed after the
// prompt; a file or a pipe gives one byte or the end of its input.
#include <poll.h>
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

// The next byte of a key already under way, or -1 when none comes soon: a
// terminal sends a key's bytes together.
int NextByteOfKey() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (poll(&input, 1, 50) <= 0) return -1;
  unsigned char byte = 0;
  return read(STDIN_FILENO, &byte, 1) == 1 ? byte : -1;
}

// Reads the rest of a key whose first byte was first: an escape sequence to
// its final byte, a UTF-8 character to its last, so none of it is left for
// the shell to print.
void ReadRestOfKey(unsigned char first) {
  if (first == 0x1B) {
    const int kind = NextByteOfKey();
    if (kind == '[') {
      // Parameters and intermediates, then one final byte from 0x40 on.
      for (int c = NextByteOfKey(); c >= 0x20 && c < 0x40; c = NextByteOfKey()) {
      }
    } else if (kind == 'O') {
      NextByteOfKey();
    }
    return;
  }
  int more = first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : first >= 0xC0 ? 1 : 0;
  while (more-- > 0 && NextByteOfKey() >= 0) {
  }
}

void WaitForOneKey() {
  termios raw = g_saved_terminal;
  // ISIG stays on, so Ctrl+C still interrupts.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_terminal_changed.store(true);
  // TCSAFLUSH drops what was typed before the prompt: a key pressed during the
  // transfer must not end the pause before the verdict has been read.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
  unsigned char key = 0;
  ssize_t got;
  while ((got = read(STDIN_FILENO, &key, 1)) < 0 && errno == EINTR) {
  }
  if (got == 1) ReadRestOfKey(key);
  // Whatever is still pending of that key goes with the old settings' return.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_terminal);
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

#include "support/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

namespace testsupport {

PseudoTerminal::PseudoTerminal() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname(master_) == nullptr) return;
  path_ = ptsname(master_);
  watch_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  fcntl(master_, F_SETFL, O_NONBLOCK);
}

PseudoTerminal::~PseudoTerminal() {
  if (watch_ >= 0) close(watch_);
  if (master_ >= 0) close(master_);
}

bool PseudoTerminal::Type(const std::string& keys) {
  return write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

bool PseudoTerminal::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, 10) > 0) {
      char chunk[512];
      for (ssize_t got; (got = read(master_, chunk, sizeof chunk)) > 0;) {
        shown_.append(chunk, static_cast<std::size_t>(got));
      }
    }
  }
}

bool PseudoTerminal::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  return WaitUntil([&] { return shown_.find(text) != std::string::npos; }, limit);
}

termios PseudoTerminal::Modes() const {
  termios modes{};
  tcgetattr(watch_, &modes);
  return modes;
}

std::string PseudoTerminal::LeftOnTerminal() {
  termios raw = Modes();
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(watch_, TCSANOW, &raw);
  std::string left;
  char chunk[64];
  for (ssize_t got; (got = read(watch_, chunk, sizeof chunk)) > 0;)
    left.append(chunk, static_cast<std::size_t>(got));
  return left;
}

}  // namespace testsupport

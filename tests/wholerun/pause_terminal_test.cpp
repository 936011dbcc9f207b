// The closing pause on a real terminal (a pseudo-terminal): what was typed
// before the prompt does not end it, and a key that sends several bytes is
// taken whole, so nothing of it is left for the shell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kPrompt = "Press any key to continue . . . ";

// The updater on a terminal of its own, in an empty folder: it ends at the
// pause at once ("no kit file"). Bytes typed before it starts are queued on
// the terminal first.
class UpdaterOnTerminal {
 public:
  explicit UpdaterOnTerminal(const std::string& typedAhead) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const std::string slaveName = ptsname(master_);
    // Held open here too, so what is left on the terminal can be read after the updater has gone.
    slave_ = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    int go[2];
    if (slave_ < 0 || pipe(go) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const int tty = open(slaveName.c_str(), O_RDWR);  // becomes the controlling terminal
      char wait = 0;
      close(go[1]);
      if (tty < 0 || read(go[0], &wait, 1) < 0 || dup2(tty, 0) < 0 || dup2(tty, 1) < 0 || dup2(tty, 2) < 0 ||
          chdir(folder_.path().c_str()) != 0) {
        _exit(126);
      }
      setenv("JACK_NO_START_SERVER", "1", 1);
      setenv("JACK_DEFAULT_SERVER", "korvanel-terminal-no-server", 1);
      execl(KORVANEL_NATIVE_UPDATER, "korvanel-update", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(go[0]);
    if (!typedAhead.empty()) {
      Type(typedAhead);
      // The terminal echoes what it has taken in: then the bytes wait in its input.
      WaitForOutput(typedAhead, 5000ms);
    }
    // Only now may it start: the typed-ahead bytes are on the terminal before it runs.
    close(go[1]);
  }

  ~UpdaterOnTerminal() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }

  bool started() const { return pid_ > 0; }

  void Type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }

  // Reads what it prints until text has appeared, at most limit.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (output_.find(text) == std::string::npos && Clock::now() < deadline) {
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 20) > 0) {
        char chunk[512];
        const ssize_t got = read(master_, chunk, sizeof chunk);
        if (got > 0) output_.append(chunk, static_cast<std::size_t>(got));
      }
    }
    return output_.find(text) != std::string::npos;
  }

  // Its exit status, or -1 when it has not ended within limit.
  int WaitForExit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (Clock::now() < deadline) {
      WaitForOutput("\x01", 10ms);  // keeps the terminal's output drained
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    return -1;
  }

  // What a program reading the terminal after it, such as the shell, would get.
  std::string LeftOnTerminal() {
    termios raw{};
    tcgetattr(slave_, &raw);
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(slave_, TCSANOW, &raw);
    std::string left;
    char chunk[64];
    for (ssize_t got; (got = read(slave_, chunk, sizeof chunk)) > 0;) left.append(chunk, static_cast<std::size_t>(got));
    return left;
  }

 private:
  testsupport::TempFolder folder_;
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string output_;
};

TEST(PauseOnATerminal, KeysTypedBeforeThePromptDoNotEndIt) {
  UpdaterOnTerminal updater("xyz");
  ASSERT_TRUE(updater.started());
  ASSERT_TRUE(updater.WaitForOutput(kPrompt, 10s));
  EXPECT_EQ(updater.WaitForExit(500ms), -1) << "the keys typed ahead ended the pause";
  updater.Type("k");
  EXPECT_EQ(updater.WaitForExit(10s), 1);
  EXPECT_EQ(updater.LeftOnTerminal(), "");
}

TEST(PauseOnATerminal, AKeyOfSeveralBytesIsTakenWhole) {
  for (const std::string key : {"\x1b[A", "\x1b[1;5C", "\x1bOP", "\xc3\xa9", "\x1b"}) {
    UpdaterOnTerminal updater("");
    ASSERT_TRUE(updater.started());
    ASSERT_TRUE(updater.WaitForOutput(kPrompt, 10s));
    updater.Type(key);
    EXPECT_EQ(updater.WaitForExit(10s), 1);
    EXPECT_EQ(updater.LeftOnTerminal(), "") << "left of the key's bytes for the shell";
  }
}

}  // namespace

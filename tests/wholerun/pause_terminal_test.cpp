// The closing pause on a real terminal (a pseudo-terminal): what was typed
// before the prompt does not end it, a key that sends several bytes is taken
// whole, so nothing of it is left for the shell, and Ctrl+C gives the
// terminal back as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <string>

#include "harness/child_process.h"
#include "harness/temp_folder.h"
#include "run_updater.h"
#include "support/pseudo_terminal.h"

namespace {

using namespace std::chrono_literals;

const std::string kPrompt = "Press any key to continue . . . ";

// The updater on a terminal of its own, in an empty folder: it ends at the
// pause at once ("no kit file"). Bytes typed before it starts are queued on
// the terminal first.
class UpdaterOnTerminal {
 public:
  explicit UpdaterOnTerminal(const std::string& typedAhead) {
    if (!terminal_.ready() || !folder_.ready()) return;
    before_ = terminal_.Modes();
    if (!typedAhead.empty()) {
      // The terminal echoes what it has taken in: then the bytes wait in its input.
      if (!terminal_.Type(typedAhead) || !terminal_.WaitForOutput(typedAhead, 5000ms)) return;
    }
    const UpdaterUnderTest updater = UpdaterUnderTest::FromEnvironment();
    testsupport::ChildOptions options = updater.Options(folder_.path());
    options.terminal = terminal_.path();
    child_ = testsupport::Child(updater.Command(), options);
  }

  bool started() const { return child_.started(); }
  termios Modes() const { return terminal_.Modes(); }
  // As they were before the updater started.
  const termios& ModesBefore() const { return before_; }
  const std::string& shown() const { return terminal_.shown(); }

  // The prompt is shown and the pause has set the terminal for a single key:
  // a key typed before that would be one typed ahead.
  bool WaitForThePause(std::chrono::milliseconds limit) {
    return terminal_.WaitUntil(
        [this] { return shown().find(kPrompt) != std::string::npos && (Modes().c_lflag & ICANON) == 0; },
        limit);
  }

  void Type(const std::string& keys) { ASSERT_TRUE(terminal_.Type(keys)); }

  // Its exit status, or -1 when it has not ended within limit or ended by a signal.
  int WaitForExit(std::chrono::milliseconds limit) {
    // Waits with the terminal's output drained, so the updater never blocks on it.
    terminal_.WaitUntil([this] { return !child_.Running(); }, limit);
    return child_.Running() ? -1 : child_.Wait(0ms);
  }
  int endingSignal() const { return child_.endingSignal(); }

  // What a program reading the terminal after it, such as the shell, would get.
  std::string LeftOnTerminal() { return terminal_.LeftOnTerminal(); }

 private:
  testsupport::TempFolder folder_;
  testsupport::PseudoTerminal terminal_;
  termios before_{};
  testsupport::Child child_;  // stopped before the terminal and the folder go
};

class PauseOnATerminal : public testing::Test {
 protected:
  void SetUp() override {
    if (UpdaterUnderTest::FromEnvironment().UnderWine()) GTEST_SKIP() << "a POSIX terminal";
  }
};

TEST_F(PauseOnATerminal, KeysTypedBeforeThePromptDoNotEndIt) {
  UpdaterOnTerminal updater("xyz");
  ASSERT_TRUE(updater.started());
  ASSERT_TRUE(updater.WaitForThePause(10s)) << updater.shown();
  EXPECT_EQ(updater.WaitForExit(500ms), -1) << "the keys typed ahead ended the pause";
  updater.Type("k");
  EXPECT_EQ(updater.WaitForExit(10s), 1);
  EXPECT_EQ(updater.LeftOnTerminal(), "");
}

TEST_F(PauseOnATerminal, AKeyOfSeveralBytesIsTakenWhole) {
  for (const std::string key : {"\x1b[A", "\x1b[1;5C", "\x1bOP", "\xc3\xa9", "\x1b"}) {
    UpdaterOnTerminal updater("");
    ASSERT_TRUE(updater.started());
    ASSERT_TRUE(updater.WaitForThePause(10s)) << updater.shown();
    updater.Type(key);
    EXPECT_EQ(updater.WaitForExit(10s), 1);
    EXPECT_EQ(updater.LeftOnTerminal(), "") << "left of the key's bytes for the shell";
  }
}

// Ctrl+C while the pause has the terminal set for one key without echo: the
// terminal gets its line editing and echo back before the process ends.
TEST_F(PauseOnATerminal, CtrlCGivesTheTerminalBack) {
  UpdaterOnTerminal updater("");
  ASSERT_TRUE(updater.started());
  ASSERT_TRUE(updater.WaitForThePause(10s)) << updater.shown();
  EXPECT_EQ(updater.Modes().c_lflag & (ICANON | ECHO), 0u);
  updater.Type(std::string(1, static_cast<char>(updater.Modes().c_cc[VINTR])));
  EXPECT_EQ(updater.WaitForExit(10s), -1);
  EXPECT_EQ(updater.endingSignal(), SIGINT);
  EXPECT_EQ(updater.Modes().c_lflag, updater.ModesBefore().c_lflag);
}

}  // namespace

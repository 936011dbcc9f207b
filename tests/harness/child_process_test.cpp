#include "harness/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "harness/temp_folder.h"
#include "support/pseudo_terminal.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Child;
using testsupport::ChildOptions;
using testsupport::KeyAtPrompt;
using testsupport::RunChild;

TEST(ChildProcessTest, TakesBothOutputsAndTheExitStatusInItsFolder) {
  testsupport::TempFolder folder;
  ChildOptions options;
  options.folder = folder.path();
  options.environment = {{"WORD", "seen"}};
  options.input = "typed";
  const auto run = RunChild({"sh", "-c", "read x; echo \"$x $WORD\"; pwd; echo oops >&2; exit 3"}, options);
  EXPECT_EQ(run.out, "typed seen\n" + std::filesystem::canonical(folder.path()).string() + "\n");
  EXPECT_EQ(run.err, "oops\n");
  EXPECT_EQ(run.exitStatus, 3);
  EXPECT_FALSE(run.timedOut);
}

// Lines as libjack's database writes them when a JACK server of the user
// ends while the child's client starts; the child's own lines stay, in order.
TEST(ChildProcessTest, TheErrorStreamLeavesOutOnlyLibjacksDatabaseLines) {
  const auto run =
      RunChild({"sh", "-c",
                "echo first >&2; echo '/dev/shm/jack_db-0/__db.001: No such file or directory' >&2;"
                "echo 'BDB0004 fop_read_meta: /dev/shm/jack_db-0/metadata.db: unexpected file type or "
                "format' >&2; printf 'last' >&2"});
  EXPECT_EQ(run.err, "first\nlast");
}

TEST(ChildProcessTest, StopsAChildThatRunsPastItsLimit) {
  ChildOptions options;
  options.limit = 300ms;
  const auto run = RunChild({"sleep", "30"}, options);
  EXPECT_TRUE(run.timedOut);
  EXPECT_EQ(run.exitStatus, -1);
  EXPECT_LT(run.took, 10s);
}

TEST(ChildProcessTest, StandardInputIsEmptyUnlessGiven) {
  const auto run = RunChild({"cat"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exitStatus, 0);
}

// The signals the child starts with are its own: none this process ignores
// (a runner ignores SIGPIPE), only the one it is told to ignore.
TEST(ChildProcessTest, StartsWithTheSignalsAShellWouldLeaveIt) {
  struct Case {
    const char* sent;
    int ignored;
    int endingSignal;
    const char* out;
  };
  for (const Case& c :
       {Case{"TERM", 0, SIGTERM, ""}, Case{"PIPE", 0, SIGPIPE, ""}, Case{"HUP", SIGHUP, 0, "survived\n"}}) {
    SCOPED_TRACE(c.sent);
    ChildOptions options;
    options.ignoredSignal = c.ignored;
    const auto run = RunChild({"sh", "-c", std::string("kill -") + c.sent + " $$; echo survived"}, options);
    EXPECT_EQ(run.signal, c.endingSignal);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exitStatus, c.endingSignal != 0 ? -1 : 0);
  }
}

TEST(ChildProcessTest, TypesTheKeyOnceThePromptHasStoodSilent) {
  ChildOptions options;
  options.keyAtPrompt = KeyAtPrompt{"Ready? ", 200ms, "y\n"};
  const auto run = RunChild({"sh", "-c", "printf 'Ready? '; read -r k; echo \"got $k\""}, options);
  EXPECT_EQ(run.out, "Ready? got y\n");
  EXPECT_TRUE(run.waitedAtPrompt);
  EXPECT_EQ(run.exitStatus, 0);

  // A signal in the key's place ends a child that would wait for the key.
  options.keyAtPrompt->signal = SIGTERM;
  const auto signalled = RunChild({"sh", "-c", "printf 'Ready? '; read -r k; echo \"got $k\""}, options);
  EXPECT_EQ(signalled.out, "Ready? ");
  EXPECT_EQ(signalled.signal, SIGTERM);
}

TEST(ChildProcessTest, AStartedChildRunsOnUntilStopped) {
  testsupport::TempFolder folder;
  ChildOptions options;
  options.outputFile = folder.path() / "log";
  Child child({"sh", "-c", "echo started; echo to the error stream >&2; exec sleep 30"}, options);
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Wait(300ms), -1) << "it ended by itself";
  EXPECT_TRUE(child.Running());
  EXPECT_EQ(child.Stop(), -1);
  EXPECT_FALSE(child.Running());
  EXPECT_EQ(child.endingSignal(), SIGTERM);
  EXPECT_EQ(testsupport::ReadText(folder.path() / "log"), "started\nto the error stream\n");
}

TEST(ChildProcessTest, AStartedChildMayHaveItsStandardOutputClosed) {
  testsupport::TempFolder folder;
  ChildOptions options;
  options.outputFile = folder.path() / "log";
  options.standardOutputClosed = true;
  Child child({"sh", "-c", "if [ -e /proc/$$/fd/1 ]; then echo open >&2; else echo closed >&2; fi"}, options);
  EXPECT_EQ(child.Wait(10s), 0);
  EXPECT_EQ(testsupport::ReadText(folder.path() / "log"), "closed\n");
}

TEST(ChildProcessTest, AStartedChildOnATerminalHasItAsItsControllingOne) {
  testsupport::PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ready());
  ChildOptions options;
  options.terminal = terminal.path();
  Child child({"sh", "-c", "test -t 0 && test -t 1 && : </dev/tty && echo on a terminal"}, options);
  EXPECT_TRUE(terminal.WaitForOutput("on a terminal\r\n", 10s)) << terminal.shown();
  EXPECT_EQ(child.Wait(10s), 0);
}

}  // namespace

#include "support/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildOptions;
using testsupport::RunChild;

TEST(ChildProcessTest, TakesBothOutputsAndTheExitStatus) {
  ChildOptions options;
  options.environment = {{"WORD", "seen"}};
  options.input = "typed";
  const auto run = RunChild({"sh", "-c", "read x; echo \"$x $WORD\"; echo oops >&2; exit 3"}, options);
  EXPECT_EQ(run.out, "typed seen\n");
  EXPECT_EQ(run.err, "oops\n");
  EXPECT_EQ(run.exitStatus, 3);
  EXPECT_FALSE(run.timedOut);
}

TEST(ChildProcessTest, StopsAChildThatRunsPastItsLimit) {
  ChildOptions options;
  options.limit = 300ms;
  const auto run = RunChild({"sleep", "30"}, options);
  EXPECT_TRUE(run.timedOut);
  EXPECT_EQ(run.exitStatus, -1);
  EXPECT_LT(run.took, 10s);
}

TEST(ChildProcessTest, NamesTheSignalThatEndedIt) {
  const auto run = RunChild({"sh", "-c", "kill -TERM $$"});
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_EQ(run.exitStatus, -1);
}

TEST(ChildProcessTest, StandardInputIsEmptyUnlessGiven) {
  const auto run = RunChild({"cat"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exitStatus, 0);
}

}  // namespace

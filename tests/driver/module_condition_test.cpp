// The module's condition as the endings call it: told only once a record's
// transmission began and the module lacks the whole kit (or the kit changed
// under it), once per run, after a stop on a line of its own.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "driver/module_condition.h"
#include "protocol/run_trace.h"
#include "support/stdout_capture.h"

namespace {

std::string ErrorStreamOf(const std::function<void()>& f) { return testsupport::WrittenBy(stderr, f); }

const std::string kLine = std::string(kModuleConditionLine) + "\n";
const std::string kKitChanged =
    "korvanel-update: the module holds an incomplete firmware: leave it switched on and run the update again "
    "with "
    "the finished kit file: it changed while it was sent.\n";

struct Case {
  const char* what;
  bool sent;
  bool whole;
  std::function<void()> tell;
  std::string written;
};

TEST(ModuleCondition, ToldOnlyForAPartOfTheKitAndOncePerRun) {
  const Case cases[] = {
      {"nothing sent", false, false, [] { TellModuleCondition(); }, ""},
      {"nothing sent, kit changed", false, false, [] { TellModuleCondition(true); }, ""},
      {"part of the kit", true, false, [] { TellModuleCondition(); }, kLine},
      {"whole kit", true, true, [] { TellModuleCondition(); }, ""},
      {"whole kit, but the file changed", true, true, [] { TellModuleCondition(true); }, kKitChanged},
      {"told twice", true, false,
       [] {
         TellModuleCondition();
         TellModuleConditionAfterStop();
       },
       kLine},
      {"after a stop mid-line", true, false, [] { TellModuleConditionAfterStop(); }, "\n" + kLine},
      {"after a stop, the trace ended the line", true, false, [] { TellModuleConditionAfterStop(true); },
       kLine},
      {"stopped with the whole kit", true, true, [] { TellModuleConditionAfterStop(); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartModuleProgress(2);
    ResetModuleCondition();
    if (c.sent) TraceTransmission(0, 30);
    if (c.whole) TraceVerdict("Target update successfully!\n\n", true);
    EXPECT_EQ(ErrorStreamOf(c.tell), c.written);
  }
}

}  // namespace

#include "driver/module_condition.h"

#include <cstdio>

namespace {

constexpr char kCondition[] =
    "korvanel-update: the module holds an incomplete firmware: leave it switched on and run the update again";
constexpr char kKitChanged[] = " with the finished kit file: it changed while it was sent";

}  // namespace

void TellModuleCondition(bool kitChanged) {
  std::fprintf(stderr, "%s%s.\n", kCondition, kitChanged ? kKitChanged : "");
  std::fflush(stderr);
}

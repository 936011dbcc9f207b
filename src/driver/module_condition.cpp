#include "driver/module_condition.h"

#include <cstdio>

void TellModuleCondition(bool afterSignal) {
  std::fprintf(stderr, "%s%s\n", afterSignal ? "\n" : "", kModuleConditionLine);
  std::fflush(stderr);
}

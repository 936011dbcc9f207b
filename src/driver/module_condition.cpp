#include "driver/module_condition.h"

#include <atomic>
#include <cstring>

#include "platform/platform.h"
#include "protocol/run_trace.h"

namespace {

// What the line adds, before its full stop, for a kit that changed while it was sent.
constexpr char kKitChangedClause[] = " with the finished kit file: it changed while it was sent";

std::atomic<bool> g_told{false};

void Tell(bool kitChanged, bool newLineFirst) {
  const ModuleProgress progress = ReadModuleProgress();
  if (!progress.sent || (progress.whole && !kitChanged)) return;
  if (g_told.exchange(true)) return;
  char line[1 + sizeof kModuleConditionLine + sizeof kKitChangedClause + 1];
  std::size_t size = 0;
  if (newLineFirst) line[size++] = '\n';
  const std::size_t words = sizeof kModuleConditionLine - 2;  // less the full stop
  std::memcpy(line + size, kModuleConditionLine, words);
  size += words;
  if (kitChanged) {
    std::memcpy(line + size, kKitChangedClause, sizeof kKitChangedClause - 1);
    size += sizeof kKitChangedClause - 1;
  }
  line[size++] = '.';
  line[size++] = '\n';
  WriteWhole(2, line, size);
}

}  // namespace

void ResetModuleCondition() { g_told.store(false); }

void TellModuleCondition(bool kitChanged) { Tell(kitChanged, false); }

void TellModuleConditionAfterStop(bool lineEnded) { Tell(false, !lineEnded); }

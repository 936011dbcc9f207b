#include "driver/module_condition.h"

#include <atomic>
#include <cstring>

#include "platform/platform.h"
#include "protocol/run_trace.h"

namespace {

std::atomic<const char*> g_clause{nullptr};
std::atomic<bool> g_told{false};

}  // namespace

void ResetModuleCondition() {
  g_clause.store(nullptr);
  g_told.store(false);
}

void TellModuleCondition(bool afterSignal) {
  const ModuleProgress progress = ReadModuleProgress();
  const char* clause = g_clause.load();
  if (!progress.sent || (progress.whole && clause == nullptr)) return;
  if (g_told.exchange(true)) return;
  char line[sizeof kModuleConditionLine + 512];
  std::size_t size = 0;
  if (afterSignal) line[size++] = '\n';
  std::memcpy(line + size, kModuleConditionLine, sizeof kModuleConditionLine - 2);  // less the full stop
  size += sizeof kModuleConditionLine - 2;
  if (clause != nullptr) {
    const std::size_t room = sizeof line - size - 4;
    std::size_t length = std::strlen(clause);
    if (length > room) length = room;
    line[size++] = ';';
    line[size++] = ' ';
    std::memcpy(line + size, clause, length);
    size += length;
  }
  line[size++] = '.';
  line[size++] = '\n';
  WriteWhole(2, line, size);
}

void AddToModuleCondition(const char* clause) { g_clause.store(clause); }

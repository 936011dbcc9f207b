// What tells one update turn from another: nothing, for every user's run, so
// that the computer has one. A test harness that runs many updaters side by
// side, each on a device of its own, gives each run a turn of its own in
// KORVANEL_UPDATE_TURN; only letters, digits, '.', '-' and '_' (at most 64)
// are taken, so the name can reach no other file, socket or mutex.
#pragma once

#include <cstdlib>
#include <string>

inline std::string UpdateTurnSuffix() {
  const char* own = std::getenv("KORVANEL_UPDATE_TURN");
  if (own == nullptr || own[0] == '\0') return "";
  std::string suffix = "-";
  for (const char* at = own; *at != '\0'; ++at) {
    const char ch = *at;
    const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                       ch == '.' || ch == '-' || ch == '_';
    if (!plain || suffix.size() > 64) return "";
    suffix += ch;
  }
  return suffix;
}

// The one name test the updater uses, for kit files and MIDI devices alike.
#pragma once

#include <cstddef>

// True when the first `length` bytes of name equal prefix, the letters A to Z
// taken as their lower case on either side and every other byte exactly. A
// shorter name fails at its terminating zero.
inline bool NameHasPrefix(const char* name, const char* prefix, std::size_t length) {
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < length; ++i) {
    if (fold(name[i]) != fold(prefix[i])) return false;
  }
  return true;
}

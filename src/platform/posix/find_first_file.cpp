#include <dirent.h>

#include <cstring>
#include <new>

#include "platform/platform.h"

namespace {

// What a search handle holds: the entry the search yields first.
struct FindSearch {
  char first[MAX_PATH];
};

unsigned char FoldLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// '*' takes any run of bytes, '?' exactly one; ASCII letters match either case.
bool MatchesPattern(const char* pattern, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern != '\0' && (*pattern == '?' || FoldLetter(static_cast<unsigned char>(*pattern)) ==
                                                           FoldLetter(static_cast<unsigned char>(*name)))) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

// Letters folded to upper case, as the Windows file systems order names;
// names that differ only in case (possible here) fall back to their raw bytes.
bool ComesBefore(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (std::size_t i = 0;; ++i) {
    unsigned char fx = FoldLetter(x[i]);
    unsigned char fy = FoldLetter(y[i]);
    if (fx != fy) return fx < fy;
    if (x[i] == '\0') break;
  }
  return std::strcmp(a, b) < 0;
}

}  // namespace

HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* found) {
  DIR* directory = opendir(".");
  if (directory == nullptr) return INVALID_HANDLE_VALUE;

  FindSearch* search = nullptr;
  while (const dirent* entry = readdir(directory)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (std::strlen(name) >= MAX_PATH || !MatchesPattern(pattern, name)) continue;
    if (search == nullptr) {
      search = new (std::nothrow) FindSearch{};
      if (search == nullptr) break;
    } else if (!ComesBefore(name, search->first)) {
      continue;
    }
    std::strcpy(search->first, name);
  }
  closedir(directory);

  if (search == nullptr) return INVALID_HANDLE_VALUE;
  std::memcpy(found->cFileName, search->first, sizeof found->cFileName);
  return search;
}

int FindClose(HANDLE search) {
  if (search == INVALID_HANDLE_VALUE || search == nullptr) return 0;
  delete static_cast<FindSearch*>(search);
  return 1;
}

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// What a search handle holds: every matching entry, in the search's order,
// and how many have been yielded.
struct FindSearch {
  std::vector<std::string> names;
  std::size_t next = 0;
};

void Yield(FindSearch& search, WIN32_FIND_DATAA* found) {
  const std::string& name = search.names[search.next++];
  std::memset(found->cFileName, 0, sizeof found->cFileName);
  std::memcpy(found->cFileName, name.data(), name.size());
}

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

  FindSearch* search = new (std::nothrow) FindSearch{};
  if (search == nullptr) {
    closedir(directory);
    return INVALID_HANDLE_VALUE;
  }
  try {
    while (const dirent* entry = readdir(directory)) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      if (std::strlen(name) >= MAX_PATH || !MatchesPattern(pattern, name)) continue;
      search->names.emplace_back(name);
    }
    std::sort(search->names.begin(), search->names.end(),
              [](const std::string& a, const std::string& b) { return ComesBefore(a.c_str(), b.c_str()); });
  } catch (...) {
    search->names.clear();
  }
  closedir(directory);

  if (search->names.empty()) {
    delete search;
    return INVALID_HANDLE_VALUE;
  }
  Yield(*search, found);
  return search;
}

int FindNextFileA(HANDLE handle, WIN32_FIND_DATAA* found) {
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return 0;
  auto* search = static_cast<FindSearch*>(handle);
  if (search->next >= search->names.size()) return 0;
  Yield(*search, found);
  return 1;
}

int FindClose(HANDLE search) {
  if (search == INVALID_HANDLE_VALUE || search == nullptr) return 0;
  delete static_cast<FindSearch*>(search);
  return 1;
}

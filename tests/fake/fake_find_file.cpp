#include "fake/fake_find_file.h"

#include <cstring>

#include "platform/platform.h"

namespace {

struct Searches {
  std::vector<std::string> entries;
  std::vector<std::string> patterns;
  int open = 0;
};

Searches& S() {
  static Searches searches;
  return searches;
}

struct Search {
  std::size_t next = 0;
};

bool Yield(Search& search, WIN32_FIND_DATAA* found) {
  if (search.next >= S().entries.size()) return false;
  std::memset(found->cFileName, 0, sizeof found->cFileName);
  std::strncpy(found->cFileName, S().entries[search.next++].c_str(), sizeof found->cFileName - 1);
  return true;
}

}  // namespace

namespace fake {

void SetSearchEntries(std::vector<std::string> names) {
  S().entries = std::move(names);
  S().patterns.clear();
}
const std::vector<std::string>& SearchPatterns() { return S().patterns; }
int OpenSearches() { return S().open; }

}  // namespace fake

HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* found) {
  S().patterns.emplace_back(pattern);
  auto* search = new Search{};
  if (!Yield(*search, found)) {
    delete search;
    return INVALID_HANDLE_VALUE;
  }
  ++S().open;
  return search;
}

int FindNextFileA(HANDLE search, WIN32_FIND_DATAA* found) {
  return Yield(*static_cast<Search*>(search), found) ? 1 : 0;
}

int FindClose(HANDLE search) {
  if (search == INVALID_HANDLE_VALUE || search == nullptr) return 0;
  delete static_cast<Search*>(search);
  --S().open;
  return 1;
}

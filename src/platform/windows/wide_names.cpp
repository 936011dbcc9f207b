// Names on Windows: the program keeps them in UTF-8 and asks the system
// with the wide calls, so that no code page loses a character and no path
// is cut at 260.
#include "platform/windows/wide_names.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace {

// Short enough for every call without the long-path mark, a file's name
// appended to a folder's included.
constexpr std::size_t kShortPath = MAX_PATH - 12;

}  // namespace

std::wstring Widen(const char* utf8) {
  const int count = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (count <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), count);
  wide.resize(static_cast<std::size_t>(count - 1));
  return wide;
}

std::string Narrow(const wchar_t* wide) {
  const int count = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (count <= 0) return std::string();
  std::string utf8(static_cast<std::size_t>(count), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), count, nullptr, nullptr);
  utf8.resize(static_cast<std::size_t>(count - 1));
  return utf8;
}

std::wstring WidePath(const char* utf8) {
  std::wstring path = Widen(utf8);
  if (path.size() < kShortPath) {
    // Relative to a long working folder it is long all the same.
    const DWORD full = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (full != 0 && full < kShortPath) return path;
  }
  if (path.rfind(L"\\\\?\\", 0) == 0) return path;
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::vector<wchar_t> full(size + 1);
  if (GetFullPathNameW(path.c_str(), size + 1, full.data(), nullptr) == 0) return path;
  const std::wstring absolute(full.data());
  // \\server\share\... becomes \\?\UNC\server\share\...
  if (absolute.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + absolute.substr(2);
  return L"\\\\?\\" + absolute;
}

HANDLE FindFirstFileUtf8(const char* pattern, WIN32_FIND_DATAA* found) {
  WIN32_FIND_DATAW wide;
  HANDLE search = FindFirstFileW(WidePath(pattern).c_str(), &wide);
  if (search == INVALID_HANDLE_VALUE) return search;
  std::memset(found, 0, sizeof *found);
  found->dwFileAttributes = wide.dwFileAttributes;
  const std::string name = Narrow(wide.cFileName);
  if (name.size() < sizeof found->cFileName) std::memcpy(found->cFileName, name.c_str(), name.size() + 1);
  return search;
}

bool FindNextFileUtf8(HANDLE search, WIN32_FIND_DATAA* found) {
  WIN32_FIND_DATAW wide;
  if (!FindNextFileW(search, &wide)) return false;
  std::memset(found, 0, sizeof *found);
  found->dwFileAttributes = wide.dwFileAttributes;
  const std::string name = Narrow(wide.cFileName);
  if (name.size() < sizeof found->cFileName) std::memcpy(found->cFileName, name.c_str(), name.size() + 1);
  return true;
}

// msvcrt's own: the arguments as the wide command line gives them.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int glob, void* startup);

void TakeSystemCommandLine(int& argc, char**& argv) {
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  int startup[1] = {0};
  if (__wgetmainargs(&count, &wide, &environment, 0, startup) != 0 || wide == nullptr) return;
  // Kept for the whole run: argv points into them.
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  texts.clear();
  for (int i = 0; i < count; ++i) texts.push_back(Narrow(wide[i]));
  pointers.clear();
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  argc = count;
  argv = pointers.data();
}

const char* NameForConsole(const char* name) {
  static std::string shown;
  UINT page = GetConsoleOutputCP();
  if (page == 0) page = GetACP();
  const std::wstring wide = Widen(name);
  const int count = WideCharToMultiByte(page, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (count <= 0) return name;
  shown.assign(static_cast<std::size_t>(count), '\0');
  WideCharToMultiByte(page, 0, wide.c_str(), -1, shown.data(), count, nullptr, nullptr);
  shown.resize(static_cast<std::size_t>(count - 1));
  return shown.c_str();
}

#include <cstdio>

#include "platform/platform.h"

// On Windows fopen already refuses a directory.
std::FILE* OpenKitFile(const char* name) { return std::fopen(name, "rb"); }

bool KitFileInUse(const char* name) {
  // Opened as the kit is read, sharing everything: only a holder that
  // shares nothing refuses it.
  HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

bool NamesExistingFile(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

#include <cstdio>

#include "platform/platform.h"

// On Windows fopen already refuses a directory.
std::FILE* OpenKitFile(const char* name) { return std::fopen(name, "rb"); }

bool NamesExistingFile(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

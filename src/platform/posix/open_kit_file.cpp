#include <sys/stat.h>

#include <cstdio>

#include "platform/platform.h"

// fopen here would open a directory too and fail only on the first read;
// the kit stage expects the open itself to refuse anything but a file.
std::FILE* OpenKitFile(const char* name) {
  std::FILE* file = std::fopen(name, "rb");
  if (file == nullptr) return nullptr;
  struct stat status;
  if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

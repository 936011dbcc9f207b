#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/platform.h"

// Only a regular file is a kit. The test comes before any read and from an
// open that cannot wait: fopen of a FIFO blocks until a writer comes, a
// terminal or a serial line would become ours, and a directory opens fine
// and fails only on its first read.
// Names are shown as the file system has them.
const char* NameForConsole(const char* name) { return name; }

// Files here are shared by whoever opens them.
bool KitFileInUse(const char*) { return false; }

std::FILE* OpenKitFile(const char* name) {
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) close(fd);
  return file;
}

bool ReadFileStamp(const char* path, FileStamp& stamp) {
  struct stat status;
  if (stat(path, &status) != 0) return false;
  stamp.size = static_cast<unsigned long long>(status.st_size);
  stamp.changed = static_cast<unsigned long long>(status.st_mtim.tv_sec) * 1000000000ull +
                  static_cast<unsigned long long>(status.st_mtim.tv_nsec);
  return true;
}

bool NamesExistingFile(const char* path) {
  struct stat status;
  return stat(path, &status) == 0 && !S_ISDIR(status.st_mode);
}

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/platform.h"

// Opened without waiting (a FIFO with no reader would block the open) and
// tested before anything is written: only a regular file is a log.
int OpenLogFile(const char* path, const char** why) {
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = errno == ENXIO ? "it is not a regular file" : std::strerror(errno);
    return -1;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    *why = "it is not a regular file";
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    *why = std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

void WriteWhole(int fd, const char* bytes, std::size_t size) {
  // Interrupted before anything went out: try again; a short write is let go.
  while (write(fd, bytes, size) < 0 && errno == EINTR) {
  }
}

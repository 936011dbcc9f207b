#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/windows/wide_names.h"

// Only a regular file is a log: NUL, CON or a pipe's name opens too.
int OpenLogFile(const char* path, const char** why) {
  const int fd = _wopen(WidePath(path).c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                        _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    *why = std::strerror(errno);
    return -1;
  }
  struct _stat64 status;
  if (_fstat64(fd, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
    _close(fd);
    *why = "it is not a regular file";
    return -1;
  }
  return fd;
}

void WriteWhole(int fd, const char* bytes, std::size_t size) {
  _write(fd, bytes, static_cast<unsigned>(size));
}

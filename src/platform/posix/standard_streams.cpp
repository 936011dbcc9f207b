#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

// Started with `>&-`, the first file opened later would become standard
// output: on JACK that is libjack's shared metadata database, which the
// banner and the progress would then overwrite for every JACK program.
void OpenMissingStandardStreams() {
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, which is this one: the lower ones are open by now.
    const int opened = open("/dev/null", O_RDWR);
    if (opened > stream) {
      dup2(opened, stream);
      close(opened);
    }
  }
}

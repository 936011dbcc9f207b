#include "support/stdout_capture.h"

#include <unistd.h>

#include <cstdio>

namespace testsupport {

std::string WrittenBy(std::FILE* stream, const std::function<void()>& f) {
  const int descriptor = fileno(stream);
  std::fflush(stream);
  std::FILE* capture = std::tmpfile();
  const int saved = dup(descriptor);
  if (capture == nullptr || saved < 0 || dup2(fileno(capture), descriptor) < 0) {
    if (capture != nullptr) std::fclose(capture);
    if (saved >= 0) close(saved);
    f();
    return "(the stream could not be captured)";
  }
  f();
  std::fflush(stream);
  dup2(saved, descriptor);
  close(saved);

  std::string written;
  std::rewind(capture);
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, capture)) > 0;) written.append(chunk, got);
  std::fclose(capture);
  return written;
}

std::string PrintedBy(const std::function<void()>& f) { return WrittenBy(stdout, f); }

}  // namespace testsupport

#include "support/stdout_capture.h"

#include <unistd.h>

#include <cstdio>

namespace testsupport {

std::string PrintedBy(const std::function<void()>& f) {
  std::fflush(stdout);
  std::FILE* capture = std::tmpfile();
  const int saved = dup(STDOUT_FILENO);
  if (capture == nullptr || saved < 0 || dup2(fileno(capture), STDOUT_FILENO) < 0) {
    if (capture != nullptr) std::fclose(capture);
    if (saved >= 0) close(saved);
    f();
    return "(standard output could not be captured)";
  }
  f();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);

  std::string printed;
  std::rewind(capture);
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, capture)) > 0;) printed.append(chunk, got);
  std::fclose(capture);
  return printed;
}

}  // namespace testsupport

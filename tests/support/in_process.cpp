#include "support/in_process.h"

#include <unistd.h>

#include <cstdio>
#include <functional>

#include "driver/update_main.h"
#include "support/stdout_capture.h"

namespace inproc {

namespace {

// What f writes to the error stream, at the descriptor.
std::string ErrorStreamOf(const std::function<void()>& f) {
  std::fflush(stderr);
  std::FILE* capture = std::tmpfile();
  const int saved = dup(STDERR_FILENO);
  if (capture == nullptr || saved < 0 || dup2(fileno(capture), STDERR_FILENO) < 0) {
    if (capture != nullptr) std::fclose(capture);
    if (saved >= 0) close(saved);
    f();
    return "(the error stream could not be captured)";
  }
  f();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string written;
  std::rewind(capture);
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, capture)) > 0;) written.append(chunk, got);
  std::fclose(capture);
  return written;
}

}  // namespace

testsupport::RunResult RunUpdaterMain(const std::filesystem::path& folder,
                                      const std::vector<std::string>& arguments) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  testsupport::RunResult run;
  std::vector<std::string> words{"korvanel-update"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  run.err = ErrorStreamOf([&run, &argv] {
    run.out = testsupport::PrintedBy([&run, &argv] {
      char* envp[] = {nullptr};
      run.exitStatus = UpdaterMain(static_cast<int>(argv.size() - 1), argv.data(), envp);
    });
  });
  std::filesystem::current_path(previous);
  return run;
}

}  // namespace inproc

#include "support/in_process.h"

#include "driver/update_main.h"
#include "support/stdout_capture.h"

namespace inproc {

testsupport::RunResult RunUpdaterMain(const std::filesystem::path& folder) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  testsupport::RunResult run;
  run.out = testsupport::PrintedBy([&run] {
    char name[] = "korvanel-update";
    char* argv[] = {name, nullptr};
    char* envp[] = {nullptr};
    run.exitStatus = UpdaterMain(1, argv, envp);
  });
  std::filesystem::current_path(previous);
  return run;
}

}  // namespace inproc

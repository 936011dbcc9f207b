// Runs a program as a child process, the way a user's shell would: in a
// folder of its own, its outputs taken whole, bounded in time, and stopped
// (its whole process group) if it runs past the bound.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ChildOptions {
  std::filesystem::path folder = ".";
  // Set in the child's environment on top of this process's own.
  std::map<std::string, std::string> environment;
  // Its standard input: this text through a pipe, then the pipe's end; or
  // /dev/null when none.
  std::optional<std::string> input;
  std::chrono::milliseconds limit{30000};
};

struct ChildRun {
  std::string out;
  std::string err;
  int exitStatus = -1;  // -1 when it did not exit by itself
  int signal = 0;       // the signal that ended it, if one did
  bool timedOut = false;
  std::chrono::milliseconds took{0};
};

ChildRun RunChild(const std::vector<std::string>& command, const ChildOptions& options = {});

}  // namespace testsupport

// What one run of a program left behind, whether it ran as a child process or
// inside the test process.
#pragma once

#include <chrono>
#include <string>

namespace testsupport {

struct RunResult {
  std::string out;      // every byte written to standard output
  std::string err;      // the same for the error stream
  int exitStatus = -1;  // -1 when it did not exit by itself
  int signal = 0;       // the signal that ended it, if one did
  bool timedOut = false;
  bool waitedAtPrompt = false;  // still running, silent, at the prompt of a KeyAtPrompt
  std::chrono::milliseconds took{0};
};

}  // namespace testsupport

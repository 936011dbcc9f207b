// Helpers for the upgrade-file tests: a fresh current directory, files in
// it, and the stage's standard output.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_folder.h"

// Makes a fresh folder the current directory for the test's lifetime.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    char saved[PATH_MAX];
    if (getcwd(saved, sizeof saved) != nullptr) saved_ = saved;
    entered_ = folder_.ready() && chdir(folder_.path().c_str()) == 0;
  }
  // Back out before the folder itself goes.
  ~ScratchDirectory() {
    if (!saved_.empty() && chdir(saved_.c_str()) != 0) std::abort();
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  bool ready() const { return entered_; }

 private:
  testsupport::TempFolder folder_{"korvanel-kit"};
  std::string saved_;
  bool entered_ = false;
};

inline void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

// Runs f and returns what it printed to standard output.
template <typename F>
std::string PrintedBy(F&& f) {
  testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Helpers for the upgrade-file tests: a fresh current directory and files in
// it; the stage's standard output is taken with PrintedBy.
#pragma once

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "harness/temp_folder.h"
#include "support/stdout_capture.h"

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

using testsupport::PrintedBy;

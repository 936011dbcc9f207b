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

// Makes a fresh folder the current directory for the test's lifetime.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    char saved[PATH_MAX];
    if (getcwd(saved, sizeof saved) != nullptr) saved_ = saved;
    std::string pattern = (std::filesystem::temp_directory_path() / "korvanel-kit-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr && chdir(pattern.c_str()) == 0) path_ = pattern;
  }
  ~ScratchDirectory() {
    if (!saved_.empty() && chdir(saved_.c_str()) != 0) std::abort();
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  bool ready() const { return !path_.empty(); }

 private:
  std::string saved_;
  std::string path_;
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

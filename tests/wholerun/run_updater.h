// Runs the real updater binary the way a user would: in a folder of its own,
// nothing on standard input (unless a key is typed), its standard output taken whole.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/child_process.h"

// How to start the updater, from the environment: KORVANEL_UPDATER (the
// binary; the native one by default), KORVANEL_RUNNER (a command put before
// it, such as "wine"), KORVANEL_CRLF=1 (its line feeds go out as CR LF).
struct UpdaterUnderTest {
  std::string binary;
  std::vector<std::string> runner;
  bool crlf = false;

  static UpdaterUnderTest FromEnvironment();
  bool UnderWine() const;
  std::vector<std::string> Command(const std::vector<std::string>& arguments = {}) const;
  // Started in this folder, and kept from every sound server a test may have running.
  testsupport::ChildOptions Options(const std::filesystem::path& folder) const;
};

// Runs it to its end; options may add a key typed at a prompt or a signal
// ignored from the start.
testsupport::RunResult RunUpdater(const UpdaterUnderTest& updater, const std::filesystem::path& folder,
                                  const std::vector<std::string>& arguments, std::chrono::seconds limit,
                                  testsupport::ChildOptions options = {});

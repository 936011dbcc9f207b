// Runs the real updater binary the way a user would: in a folder of its own,
// nothing on standard input (unless a key is typed), its standard output taken whole.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct UpdaterRun {
  std::string out;     // every byte the updater wrote to standard output
  std::string err;     // the same for the error stream, which must stay empty
  int exit_status = -1;  // -1 when it did not exit by itself
  bool timed_out = false;
  bool waited_at_prompt = false;  // still running, silent, after KeyAtPrompt's hold
};

// A key typed at a prompt: once the output ends with the prompt and the
// updater has stayed silent for hold_ms, the key goes to its standard input
// (a pipe, kept open, so the end of input cannot be what ends the wait).
struct KeyAtPrompt {
  std::string prompt;
  int hold_ms = 0;
  std::string key;
};

// How to start the updater, from the environment: KORVANEL_UPDATER (the
// binary; the native one by default), KORVANEL_RUNNER (a command put before
// it, such as "wine"), KORVANEL_CRLF=1 (its line feeds go out as CR LF).
struct UpdaterUnderTest {
  std::string binary;
  std::vector<std::string> runner;
  bool crlf = false;

  static UpdaterUnderTest FromEnvironment();
  bool UnderWine() const;
};

UpdaterRun RunUpdater(const UpdaterUnderTest& updater, const std::filesystem::path& folder,
                      const std::vector<std::string>& arguments, int timeout_seconds,
                      const KeyAtPrompt* key_at_prompt = nullptr);

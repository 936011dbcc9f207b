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
  int ending_signal = 0;  // the signal it ended by, if it did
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
  // Sent in the key's place when not 0; the key follows if the updater is
  // still there hold_ms later.
  int signal_number = 0;
  bool signal_ignored_at_start = false;  // as nohup leaves SIGHUP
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

// The updater on a terminal of its own (a pseudo-terminal that is its
// controlling one): once the pause has set the terminal for a single key,
// Ctrl+C is typed. The local modes of the terminal at each of those moments.
struct TerminalRun {
  std::string out;  // as the terminal shows it: line feeds as CR LF
  int ending_signal = 0;
  bool timed_out = false;
  bool pause_changed_terminal = false;
  unsigned long modes_before = 0;
  unsigned long modes_at_pause = 0;
  unsigned long modes_after = 0;
};

TerminalRun InterruptPauseOnTerminal(const UpdaterUnderTest& updater, const std::filesystem::path& folder,
                                     int timeout_seconds);

// Runs a program as a child process, the way a user's shell would: in a
// folder of its own, with its own environment, bounded in time, and stopped
// by its PID whatever happens to the test. Either run to its end with its
// outputs taken whole (RunChild), or started to run on until stopped (Child).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness/run_result.h"

namespace testsupport {

using Environment = std::map<std::string, std::string>;

// A key typed at a prompt: once the output ends with the prompt and the child
// has stayed silent for hold, the key goes to its standard input (a pipe,
// kept open, so the end of input cannot be what ends its wait).
struct KeyAtPrompt {
  std::string prompt;
  std::chrono::milliseconds hold{0};
  std::string key;
  // Sent in the key's place when not 0; the key follows if the child is
  // still there another hold later.
  int signal = 0;
};

struct ChildOptions {
  std::filesystem::path folder = ".";
  // Set in the child's environment on top of this process's own.
  Environment environment;
  // Its standard input: this text through a pipe, then the pipe's end; or
  // /dev/null when none.
  std::optional<std::string> input;
  // RunChild only: a key typed once the child waits at a prompt.
  std::optional<KeyAtPrompt> keyAtPrompt;
  // RunChild only: how long it may run before its process group is killed.
  std::chrono::milliseconds limit{30000};
  // Ignored from the start, as nohup leaves SIGHUP.
  int ignoredSignal = 0;

  // A started Child only. Both outputs go into this file (/dev/null when
  // empty); the standard output may instead be closed, as by `>&-`.
  std::filesystem::path outputFile;
  bool standardOutputClosed = false;
  // A started Child only: its three standard streams on this terminal, which
  // becomes its controlling terminal in a session of its own.
  std::filesystem::path terminal;
};

// The error-stream text without libjack's complaints about its metadata
// database. That database is shared by every JACK program of the user, and
// whichever JACK server ends removes it; a client starting in that moment
// gets a Berkeley DB line naming the folder. No program of ours writes it.
std::string WithoutJackDatabaseLines(const std::string& text);

// Runs the command to its end, both outputs taken whole; the error stream
// WithoutJackDatabaseLines. The run is over when
// the process has ended, not when the pipes close: a helper it started (a
// wine server) may hold them open long after.
RunResult RunChild(const std::vector<std::string>& command, const ChildOptions& options = {});

// A started child. Stops it (SIGTERM, then SIGKILL) if still running when it goes.
class Child {
 public:
  Child() = default;
  Child(const std::vector<std::string>& command, const ChildOptions& options);
  ~Child() { Stop(); }
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;

  bool started() const { return started_; }
  pid_t pid() const { return pid_; }
  bool Running();
  // Its exit status; -1 when it did not end within the time, or by a signal.
  int Wait(std::chrono::milliseconds limit);
  // SIGTERM, a bounded wait, then SIGKILL; its exit status as Wait gives it.
  int Stop();
  void Kill(int signal);
  // The signal it ended by, once it has ended by one; 0 otherwise.
  int endingSignal() const { return signal_; }

 private:
  friend RunResult RunChild(const std::vector<std::string>& command, const ChildOptions& options);
  Child(const std::vector<std::string>& command, const ChildOptions& options, int in, int out, int err);
  void Reaped(int status);

  bool started_ = false;
  pid_t pid_ = -1;
  int status_ = -1;
  int signal_ = 0;
};

}  // namespace testsupport

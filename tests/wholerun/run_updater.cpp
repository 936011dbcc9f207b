#include "run_updater.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>

#ifndef KORVANEL_NATIVE_UPDATER
#define KORVANEL_NATIVE_UPDATER ""
#endif

UpdaterUnderTest UpdaterUnderTest::FromEnvironment() {
  UpdaterUnderTest updater;
  const char* binary = std::getenv("KORVANEL_UPDATER");
  updater.binary = (binary != nullptr && *binary != '\0') ? binary : KORVANEL_NATIVE_UPDATER;
  if (const char* runner = std::getenv("KORVANEL_RUNNER")) {
    std::istringstream words(runner);
    for (std::string word; words >> word;) updater.runner.push_back(word);
  }
  const char* crlf = std::getenv("KORVANEL_CRLF");
  updater.crlf = crlf != nullptr && std::string(crlf) == "1";
  return updater;
}

bool UpdaterUnderTest::UnderWine() const {
  for (const std::string& word : runner) {
    if (word.find("wine") != std::string::npos) return true;
  }
  return false;
}

namespace {

void ReadAvailable(int fd, std::string& into, bool& open) {
  char chunk[4096];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) {
      into.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) open = false;
    if (got < 0 && errno == EINTR) continue;
    return;  // EAGAIN: nothing more for now
  }
}

// What every child gets before it becomes the updater.
[[noreturn]] void ExecUpdater(const UpdaterUnderTest& updater, const std::vector<std::string>& arguments) {
  // A sound server of another test must not lend this run a MIDI device.
  setenv("JACK_NO_START_SERVER", "1", 1);
  setenv("JACK_DEFAULT_SERVER", "korvanel-wholerun-no-server", 1);
  // SIGQUIT's default action leaves no core file in the test's folder.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);

  std::vector<std::string> words = updater.runner;
  words.push_back(updater.binary);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

[[noreturn]] void StartChild(const UpdaterUnderTest& updater, const std::filesystem::path& folder,
                             const std::vector<std::string>& arguments, int in_fd, int out_fd, int err_fd,
                             int ignored_signal) {
  setpgid(0, 0);
  if (in_fd < 0) in_fd = open("/dev/null", O_RDONLY);
  if (in_fd < 0 || dup2(in_fd, STDIN_FILENO) < 0 || dup2(out_fd, STDOUT_FILENO) < 0 ||
      dup2(err_fd, STDERR_FILENO) < 0 || chdir(folder.c_str()) != 0) {
    _exit(126);
  }
  if (ignored_signal != 0) signal(ignored_signal, SIG_IGN);
  ExecUpdater(updater, arguments);
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

UpdaterRun RunUpdater(const UpdaterUnderTest& updater, const std::filesystem::path& folder,
                      const std::vector<std::string>& arguments, int timeout_seconds,
                      const KeyAtPrompt* key_at_prompt) {
  UpdaterRun run;
  // Close-on-exec everywhere: a write end left in the child would keep its
  // own input or output from ever ending.
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if ((key_at_prompt != nullptr && pipe2(in_pipe, O_CLOEXEC) != 0) || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      if (fd >= 0) close(fd);
    }
    return run;
  }
  signal(SIGPIPE, SIG_IGN);  // a key typed after the updater is gone is simply lost

  const int ignored_signal =
      key_at_prompt != nullptr && key_at_prompt->signal_ignored_at_start ? key_at_prompt->signal_number : 0;
  pid_t child = fork();
  if (child == 0) StartChild(updater, folder, arguments, in_pipe[0], out_pipe[1], err_pipe[1], ignored_signal);
  for (int fd : {in_pipe[0], out_pipe[1], err_pipe[1]}) {
    if (fd >= 0) close(fd);
  }
  if (child < 0) {
    for (int fd : {in_pipe[1], out_pipe[0], err_pipe[0]}) {
      if (fd >= 0) close(fd);
    }
    return run;
  }
  fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
  fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);

  // The run is over when the process has ended, not when the pipes close: a
  // wine server started on the way may hold them open long after.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  bool out_open = true;
  bool err_open = true;
  bool key_sent = false;
  bool signal_sent = false;
  std::size_t out_at_prompt = 0;
  Clock::time_point prompt_seen{};
  int status = 0;
  for (;;) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    const auto now = Clock::now();
    if (now >= deadline) {
      kill(-child, SIGKILL);
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      run.timed_out = true;
      break;
    }
    if (key_at_prompt != nullptr && !key_sent && EndsWith(run.out, key_at_prompt->prompt)) {
      if (out_at_prompt != run.out.size()) {
        out_at_prompt = run.out.size();
        prompt_seen = now;
      } else if (now - prompt_seen >= std::chrono::milliseconds(key_at_prompt->hold_ms)) {
        run.waited_at_prompt = true;
        if (key_at_prompt->signal_number != 0 && !signal_sent) {
          kill(child, key_at_prompt->signal_number);
          signal_sent = true;
          prompt_seen = now;  // the key, if still wanted, after another hold
        } else {
          if (write(in_pipe[1], key_at_prompt->key.data(), key_at_prompt->key.size()) < 0) {
            // The updater is gone; its status tells the rest.
          }
          key_sent = true;
        }
      }
    }
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    poll(fds, 2, 10);
    if (out_open) ReadAvailable(out_pipe[0], run.out, out_open);
    if (err_open) ReadAvailable(err_pipe[0], run.err, err_open);
  }
  ReadAvailable(out_pipe[0], run.out, out_open);
  ReadAvailable(err_pipe[0], run.err, err_open);
  for (int fd : {in_pipe[1], out_pipe[0], err_pipe[0]}) {
    if (fd >= 0) close(fd);
  }

  if (!run.timed_out && WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (!run.timed_out && WIFSIGNALED(status)) run.ending_signal = WTERMSIG(status);
  return run;
}

TerminalRun InterruptPauseOnTerminal(const UpdaterUnderTest& updater, const std::filesystem::path& folder,
                                     int timeout_seconds) {
  TerminalRun run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
    if (master >= 0) close(master);
    return run;
  }
  const std::string terminal = ptsname(master);
  // Kept open here too: its modes stay readable, and the master does not see
  // the end of the terminal once the updater has gone.
  const int watch = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios modes{};
  if (watch < 0 || tcgetattr(watch, &modes) != 0) {
    close(master);
    if (watch >= 0) close(watch);
    return run;
  }
  run.modes_before = modes.c_lflag;

  pid_t child = fork();
  if (child == 0) {
    // A session of its own, whose first terminal opened becomes its controlling one.
    setsid();
    const int own = open(terminal.c_str(), O_RDWR);
    if (own < 0 || dup2(own, STDIN_FILENO) < 0 || dup2(own, STDOUT_FILENO) < 0 || dup2(own, STDERR_FILENO) < 0 ||
        chdir(folder.c_str()) != 0) {
      _exit(126);
    }
    ExecUpdater(updater, {});
  }
  if (child < 0) {
    close(master);
    close(watch);
    return run;
  }
  fcntl(master, F_SETFL, O_NONBLOCK);

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  bool typed = false;
  bool open_master = true;
  int status = 0;
  for (;;) {
    if (waitpid(child, &status, WNOHANG) == child) break;
    if (Clock::now() >= deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      run.timed_out = true;
      break;
    }
    if (!typed && EndsWith(run.out, "Press any key to continue . . . ") && tcgetattr(watch, &modes) == 0 &&
        (modes.c_lflag & ICANON) == 0) {
      run.pause_changed_terminal = true;
      run.modes_at_pause = modes.c_lflag;
      const char interrupt = static_cast<char>(modes.c_cc[VINTR]);
      if (write(master, &interrupt, 1) == 1) typed = true;
    }
    pollfd fds[1] = {{master, POLLIN, 0}};
    poll(fds, 1, 10);
    if (open_master) ReadAvailable(master, run.out, open_master);
  }
  ReadAvailable(master, run.out, open_master);
  if (tcgetattr(watch, &modes) == 0) run.modes_after = modes.c_lflag;
  close(master);
  close(watch);
  if (!run.timed_out && WIFSIGNALED(status)) run.ending_signal = WTERMSIG(status);
  return run;
}

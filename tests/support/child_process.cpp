#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {
namespace {

[[noreturn]] void Exec(const std::vector<std::string>& command, const ChildOptions& options, int in, int out,
                       int err) {
  setpgid(0, 0);
  if (in < 0) in = open("/dev/null", O_RDONLY);
  if (in < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
      chdir(options.folder.c_str()) != 0) {
    _exit(126);
  }
  for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
  std::vector<std::string> words = command;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

// Reads what is there now; false once the other end has closed.
bool Drain(int fd, std::string& into) {
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) {
      into.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0;  // EAGAIN: still open
  }
}

}  // namespace

ChildRun RunChild(const std::vector<std::string>& command, const ChildOptions& options) {
  ChildRun run;
  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return run;
  if (options.input && pipe2(inPipe, O_CLOEXEC) != 0) return run;

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) Exec(command, options, inPipe[0], outPipe[1], errPipe[1]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (inPipe[0] >= 0) close(inPipe[0]);
  if (pid < 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    if (inPipe[1] >= 0) close(inPipe[1]);
    return run;
  }
  if (options.input) {
    // Small inputs only: the pipe's buffer takes them without a reader.
    const std::string& text = *options.input;
    signal(SIGPIPE, SIG_IGN);
    [[maybe_unused]] const ssize_t written = text.empty() ? 0 : write(inPipe[1], text.data(), text.size());
    close(inPipe[1]);
  }
  fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
  fcntl(errPipe[0], F_SETFL, O_NONBLOCK);

  bool outOpen = true, errOpen = true;
  const auto deadline = start + options.limit;
  int status = 0;
  bool reaped = false;
  while (!reaped) {
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    poll(fds, 2, 20);
    if (outOpen) outOpen = Drain(outPipe[0], run.out);
    if (errOpen) errOpen = Drain(errPipe[0], run.err);
    if (waitpid(pid, &status, WNOHANG) == pid) {
      reaped = true;
    } else if (std::chrono::steady_clock::now() > deadline) {
      run.timedOut = true;
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      reaped = true;
    }
  }
  // What it wrote just before it ended; a grandchild holding the pipes open
  // is not waited for.
  if (outOpen) Drain(outPipe[0], run.out);
  if (errOpen) Drain(errPipe[0], run.err);
  close(outPipe[0]);
  close(errPipe[0]);
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (WIFEXITED(status) && !run.timedOut) run.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

}  // namespace testsupport

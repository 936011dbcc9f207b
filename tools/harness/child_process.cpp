#include "harness/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::vector<std::string> MergedEnvironment(const Environment& overrides) {
  Environment all;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) all[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : overrides) all[name] = value;
  std::vector<std::string> merged;
  for (const auto& [name, value] : all) merged.push_back(name + "=" + value);
  return merged;
}

// The search execvp would make, done before fork: after it, a child of a
// threaded process may only make calls that are safe in a signal handler.
std::string Resolve(const std::string& program, const Environment& environment) {
  if (program.find('/') != std::string::npos) return program;
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  if (const auto set = environment.find("PATH"); set != environment.end()) {
    path = set->second;
  } else if (const char* own = getenv("PATH")) {
    path = own;
  }
  std::istringstream folders(path);
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return program;
}

std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// in < 0: /dev/null; out < 0: closed. Ignored with a terminal, which takes all three.
pid_t Spawn(const std::vector<std::string>& command, const ChildOptions& options, int in, int out, int err) {
  if (command.empty()) return -1;
  std::vector<std::string> words = command;
  std::vector<std::string> environment = MergedEnvironment(options.environment);
  std::vector<char*> argv = Pointers(words);
  std::vector<char*> envp = Pointers(environment);
  const std::string program = Resolve(command[0], options.environment);
  const std::string folder = options.folder.string();
  const std::string terminal = options.terminal.string();
  const int nothing = in < 0 && terminal.empty() ? open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
  if (in < 0 && terminal.empty() && nothing < 0) return -1;

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    if (!terminal.empty()) {
      // Its first terminal opened in a new session becomes its controlling one.
      const int own = setsid() < 0 ? -1 : open(terminal.c_str(), O_RDWR);
      if (own < 0 || dup2(own, STDIN_FILENO) < 0 || dup2(own, STDOUT_FILENO) < 0 ||
          dup2(own, STDERR_FILENO) < 0) {
        _exit(126);
      }
    } else {
      // A group of its own, so a run killed at its limit takes its helpers with it.
      setpgid(0, 0);
      if (dup2(in < 0 ? nothing : in, STDIN_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) _exit(126);
      if (out < 0) {
        close(STDOUT_FILENO);
      } else if (dup2(out, STDOUT_FILENO) < 0) {
        _exit(126);
      }
    }
#if defined(__linux__)
    // A test killed at its time limit takes what it started with it.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(126);
#else
    (void)parent;
#endif
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
    // SIGQUIT's default action leaves no core file in the test's folder.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // What this process ignores or blocks is no business of the program's.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.ignoredSignal != 0) {
      action.sa_handler = SIG_IGN;
      sigaction(options.ignoredSignal, &action, nullptr);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (pid > 0 && terminal.empty()) setpgid(pid, pid);  // before any kill of the group
  if (nothing >= 0) close(nothing);
  return pid;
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

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void CloseAll(std::initializer_list<int> fds) {
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
}

}  // namespace

Child::Child(const std::vector<std::string>& command, const ChildOptions& options) {
  const int out = options.outputFile.empty()
                      ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                      : open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return;
  pid_ = Spawn(command, options, -1, options.standardOutputClosed ? -1 : out, out);
  started_ = pid_ > 0;
  close(out);
}

Child::Child(const std::vector<std::string>& command, const ChildOptions& options, int in, int out, int err)
    : pid_(Spawn(command, options, in, out, err)) {
  started_ = pid_ > 0;
}

Child::Child(Child&& other) noexcept
    : started_(other.started_), pid_(other.pid_), status_(other.status_), signal_(other.signal_) {
  other.pid_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Stop();
    started_ = other.started_;
    pid_ = other.pid_;
    status_ = other.status_;
    signal_ = other.signal_;
    other.pid_ = -1;
  }
  return *this;
}

void Child::Reaped(int status) {
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  pid_ = -1;
}

bool Child::Running() {
  if (pid_ < 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    Reaped(status);
    return false;
  }
  return true;
}

int Child::Wait(milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Running()) {
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return status_;
}

void Child::Kill(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

int Child::Stop() {
  if (pid_ < 0) return status_;
  kill(pid_, SIGTERM);
  if (Wait(milliseconds(5000)) < 0 && pid_ > 0) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    Reaped(status);
  }
  return status_;
}

std::string WithoutJackDatabaseLines(const std::string& text) {
  static const std::string kFolder = "/dev/shm/jack_db-";
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    if (line.find(kFolder) == std::string::npos) kept += line;
    start = end;
  }
  return kept;
}

RunResult RunChild(const std::vector<std::string>& command, const ChildOptions& options) {
  RunResult run;
  // Close-on-exec everywhere: a write end left in the child would keep its
  // own input or output from ever ending.
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
  const bool typing = options.input || options.keyAtPrompt;
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 ||
      (typing && pipe2(inPipe, O_CLOEXEC) != 0)) {
    CloseAll({outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]});
    return run;
  }
  signal(SIGPIPE, SIG_IGN);  // a key typed after the child is gone is simply lost

  const auto start = Clock::now();
  Child child(command, options, inPipe[0], outPipe[1], errPipe[1]);
  CloseAll({inPipe[0], outPipe[1], errPipe[1]});
  if (!child.started()) {
    CloseAll({inPipe[1], outPipe[0], errPipe[0]});
    return run;
  }
  if (options.input && !options.input->empty()) {
    // Small inputs only: the pipe's buffer takes them without a reader.
    [[maybe_unused]] const ssize_t written = write(inPipe[1], options.input->data(), options.input->size());
  }
  if (!options.keyAtPrompt && inPipe[1] >= 0) {
    close(inPipe[1]);
    inPipe[1] = -1;
  }
  fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
  fcntl(errPipe[0], F_SETFL, O_NONBLOCK);

  const auto deadline = start + options.limit;
  const KeyAtPrompt* key = options.keyAtPrompt ? &*options.keyAtPrompt : nullptr;
  bool outOpen = true, errOpen = true, keySent = false, signalSent = false;
  std::size_t outAtPrompt = 0;
  Clock::time_point promptSeen{};
  while (child.Running()) {
    const auto now = Clock::now();
    if (now >= deadline) {
      run.timedOut = true;
      kill(-child.pid(), SIGKILL);
      child.Kill(SIGKILL);
      child.Wait(milliseconds(10000));
      break;
    }
    if (key != nullptr && !keySent && EndsWith(run.out, key->prompt)) {
      if (outAtPrompt != run.out.size()) {
        outAtPrompt = run.out.size();
        promptSeen = now;
      } else if (now - promptSeen >= key->hold) {
        run.waitedAtPrompt = true;
        if (key->signal != 0 && !signalSent) {
          child.Kill(key->signal);
          signalSent = true;
          promptSeen = now;  // the key, if still wanted, after another hold
        } else {
          // Lost when the child is gone already; its status tells the rest.
          [[maybe_unused]] const ssize_t written = write(inPipe[1], key->key.data(), key->key.size());
          keySent = true;
        }
      }
    }
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    poll(fds, 2, 10);
    if (outOpen) outOpen = Drain(outPipe[0], run.out);
    if (errOpen) errOpen = Drain(errPipe[0], run.err);
  }
  // What it wrote just before it ended; a grandchild holding the pipes open
  // is not waited for.
  if (outOpen) Drain(outPipe[0], run.out);
  if (errOpen) Drain(errPipe[0], run.err);
  CloseAll({inPipe[1], outPipe[0], errPipe[0]});
  run.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  if (!run.timedOut) run.exitStatus = child.Wait(milliseconds(0));
  run.signal = child.endingSignal();
  run.err = WithoutJackDatabaseLines(run.err);
  return run;
}

}  // namespace testsupport

#include "e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {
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
  for (const auto& [key, value] : overrides) all[key] = value;
  std::vector<std::string> merged;
  for (const auto& [key, value] : all) merged.push_back(key + "=" + value);
  return merged;
}

std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Everything the child needs is made before fork: after it, only calls that
// are safe in a child of a threaded process.
pid_t Start(const std::vector<std::string>& command, const Environment& environment,
            const std::filesystem::path& folder, int outFd, int errFd) {
  std::vector<std::string> words = command;
  std::vector<std::string> env = MergedEnvironment(environment);
  std::vector<char*> argv = Pointers(words);
  std::vector<char*> envp = Pointers(env);
  const std::string where = folder.string();
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
#if defined(__linux__)
    // A test killed at its time limit takes what it started with it.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(126);
#else
    (void)parent;
#endif
    if (dup2(in, STDIN_FILENO) < 0 || dup2(errFd, STDERR_FILENO) < 0) _exit(126);
    if (outFd < 0) {
      close(STDOUT_FILENO);
    } else if (dup2(outFd, STDOUT_FILENO) < 0) {
      _exit(126);
    }
    if (!where.empty() && chdir(where.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in);
  return pid;
}

int StatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

std::atomic<unsigned> g_serverCount{0};
std::atomic<unsigned> g_deviceCount{0};

// An exclusive lock on path, across processes; -1 when not had within limit.
int TakeLock(const char* path, milliseconds limit) {
  const int lock = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lock < 0) return -1;
  const auto deadline = Clock::now() + limit;
  while (flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (Clock::now() >= deadline) {
      close(lock);
      return -1;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  return lock;
}

// jack_lsp always opens its client as "lsp", and libjack names a client's
// socket by that name alone: two of them opening at once, on any servers,
// take each other's socket. So jack_lsp runs one at a time.
Run ListPorts(const std::string& server) {
  const int lock = TakeLock("/tmp/korvanel-e2e-jack_lsp.lock", milliseconds(20000));
  // Killed half way, a client leaves the server waiting for it: the limit
  // is only for a server that has stopped answering.
  Run listing = RunToEnd({KORVANEL_JACK_LSP, "-s", server}, {{"JACK_NO_START_SERVER", "1"}}, {}, milliseconds(10000));
  if (lock >= 0) close(lock);
  return listing;
}

std::string Text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

Child::Child(const std::vector<std::string>& command, const Environment& environment,
             const std::filesystem::path& folder, const std::filesystem::path& output,
             StandardOutput standardOutput) {
  const int out = output.empty() ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                                 : open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return;
  pid_ = Start(command, environment, folder, standardOutput == StandardOutput::Closed ? -1 : out, out);
  close(out);
}

Child::Child(Child&& other) noexcept : pid_(other.pid_), status_(other.status_), signal_(other.signal_) {
  other.pid_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Stop();
    pid_ = other.pid_;
    status_ = other.status_;
    signal_ = other.signal_;
    other.pid_ = -1;
  }
  return *this;
}

bool Child::Running() {
  if (pid_ < 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = StatusOf(status);
    signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    pid_ = -1;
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
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = -1;
  }
  return status_;
}

Run RunToEnd(const std::vector<std::string>& command, const Environment& environment,
             const std::filesystem::path& folder, milliseconds limit) {
  Run run;
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return run;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return run;
  }
  const auto started = Clock::now();
  const pid_t pid = Start(command, environment, folder, outPipe[1], errPipe[1]);
  close(outPipe[1]);
  close(errPipe[1]);

  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* into[2] = {&run.out, &run.err};
  bool killed = false;
  int open = 2;
  while (pid > 0 && open > 0) {
    const auto left = std::chrono::duration_cast<milliseconds>(started + limit - Clock::now()).count();
    if (left <= 0 && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    if (poll(fds, 2, left > 0 ? static_cast<int>(std::min<long long>(left, 100)) : 100) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        into[i]->append(chunk, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  if (pid > 0) {
    int status = 0;
    // The pipes closed: it has ended or is about to; never wait unbounded.
    const auto deadline = Clock::now() + milliseconds(2000);
    while (waitpid(pid, &status, WNOHANG) != pid) {
      if (Clock::now() >= deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        killed = true;
        break;
      }
      std::this_thread::sleep_for(milliseconds(2));
    }
    run.exitStatus = killed ? -1 : StatusOf(status);
  }
  run.took = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
  return run;
}

JackServer::JackServer()
    : name_("korvanel-e2e-" + std::to_string(getpid()) + "-" + std::to_string(g_serverCount++)) {
  if (folder_.path().empty()) return;
  turn_ = TakeLock("/tmp/korvanel-e2e-jack-server.lock", milliseconds(240000));
  if (turn_ < 0) return;
  WriteFile(folder_.path() / "alsa.conf", "");
  // JACK keeps at most 8 servers per user: with more tests running at once
  // than that, a test waits for a place.
  const auto deadline = Clock::now() + milliseconds(90000);
  while (Clock::now() < deadline) {
    if (Launch(milliseconds(10000))) {
      ready_ = true;
      return;
    }
    if (Log().find("Too many servers") == std::string::npos) return;
    std::this_thread::sleep_for(milliseconds(100 + std::rand() % 200));
  }
}

bool JackServer::Launch(milliseconds limit) {
  // Before -d the port maximum, after it the period; without -S (synchronous)
  // messages were lost.
  jackd_ = Child({KORVANEL_JACKD, "-n", name_, "-S", "--no-realtime", "-p", "16", "-d", "dummy", "-r", "48000", "-p",
                  "64"},
                 {}, folder_.path(), folder_.path() / "jackd.log");
  const auto deadline = Clock::now() + limit;
  while (jackd_.Running() && Clock::now() < deadline) {
    if (ListPorts(name_).exitStatus == 0) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

JackServer::~JackServer() {
  Stop();
  if (turn_ >= 0) close(turn_);
}

Environment JackServer::ClientEnvironment() const {
  return {{"JACK_NO_START_SERVER", "1"},
          {"JACK_DEFAULT_SERVER", name_},
          {"ALSA_CONFIG_PATH", (folder_.path() / "alsa.conf").string()}};
}

std::vector<std::string> JackServer::Ports() const {
  const Run listing = ListPorts(name_);
  std::vector<std::string> ports;
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) ports.push_back(line);
  }
  return ports;
}

bool JackServer::WaitForPorts(const std::string& shortName, std::size_t count, milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    std::size_t found = 0;
    for (const std::string& port : Ports()) {
      const std::size_t colon = port.find(':');
      if (colon != std::string::npos && port.substr(colon + 1) == shortName) ++found;
    }
    if (found >= count) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

std::string JackServer::Log() const {
  std::istringstream lines(Text(folder_.path() / "jackd.log"));
  std::string kept;
  std::size_t xruns = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("XRun") != std::string::npos) {
      ++xruns;
      continue;
    }
    kept += line + "\n";
  }
  return kept + std::to_string(xruns) + " xrun reports\n";
}

std::chrono::microseconds JackServer::LongestXRun() const {
  // jackd's dummy driver reports them as "... XRun = 5000178 usec".
  std::istringstream lines(Text(folder_.path() / "jackd.log"));
  long long longest = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("XRun = ");
    if (at != std::string::npos) longest = std::max(longest, std::atoll(line.c_str() + at + 7));
  }
  return std::chrono::microseconds(longest);
}

void JackServer::Kill(int signal) { jackd_.Kill(signal); }

void JackServer::Stop() {
  const bool started = ready_;
  // A server whose clients are still open (a test's own layer) takes a few
  // seconds to give up on them; only past that is it killed.
  jackd_.Kill(SIGTERM);
  jackd_.Wait(milliseconds(15000));
  const int status = jackd_.Stop();
  ready_ = false;
  if (!started) return;
  // A server that did not end cleanly may keep its place among the 8 until a
  // server of the same name takes it back: one is started and stopped to free
  // it. Its socket and its clients' semaphores hold its name, which no other
  // server uses.
  if ((status != 0 || !Leftovers().empty()) && Launch(milliseconds(5000))) jackd_.Stop();
  std::error_code ignored;
  for (const std::filesystem::path& left : Leftovers()) std::filesystem::remove(left, ignored);
}

std::vector<std::filesystem::path> JackServer::Leftovers() const {
  std::vector<std::filesystem::path> left;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
    if (entry.path().filename().string().find("_" + name_ + "_") != std::string::npos) left.push_back(entry.path());
  }
  return left;
}

DeviceProgram::DeviceProgram(const JackServer& server, const std::vector<std::string>& options,
                             const std::string& name, const Environment& environment) {
  if (folder_.path().empty()) return;
  image_ = folder_.path() / "accepted.img";
  log_ = folder_.path() / "device.log";
  // A client name of its own: libjack names a client's socket by it, across servers.
  const std::string client =
      name + " " + std::to_string(getpid()) + "-" + std::to_string(g_deviceCount++);
  std::vector<std::string> command = {DeviceBinary(), "--verbose", "--timeout=300", "--name=" + name,
                                      "--client=" + client, "--image-out=" + image_.string()};
  command.insert(command.end(), options.begin(), options.end());
  Environment all = server.ClientEnvironment();
  for (const auto& [key, value] : environment) all[key] = value;
  child_ = Child(command, all, folder_.path(), log_);
  // Its own word first, then the server's list: clients that come and go
  // while the device opens its own can stall a server in synchronous mode.
  const auto deadline = Clock::now() + milliseconds(10000);
  while (child_.Running() && Text(log_).find(" ready on ") == std::string::npos && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  ready_ = child_.Running() && server.WaitForPorts(name, 2, milliseconds(10000));
  if (!ready_) {
    listing_ = "ports listed:\n";
    for (const std::string& port : server.Ports()) listing_ += "  " + port + "\n";
  }
}

std::vector<std::uint8_t> DeviceProgram::StopAndReadImage() {
  child_.Stop();
  return ReadFile(image_);
}

int DeviceProgram::Terminate(milliseconds limit) {
  child_.Kill(SIGTERM);
  return child_.Wait(limit);
}

std::string DeviceProgram::Log() const { return Text(log_) + listing_; }

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  const std::string text = Text(path);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}

std::string UpdaterBinary() { return KORVANEL_UPDATER_BINARY; }
std::string DeviceBinary() { return KORVANEL_DEVICE_BINARY; }

}  // namespace e2e

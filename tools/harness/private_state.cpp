#include "harness/private_state.h"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testsupport {
namespace {

bool WriteProcFile(const char* path, const std::string& text) {
  const int file = open(path, O_WRONLY | O_CLOEXEC);
  if (file < 0) return false;
  const bool whole = write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(file);
  return whole;
}

// The whole change in the calling process: "" when done, else the step that
// failed and why.
std::string Isolate(uid_t uid, gid_t gid) {
  if (uid != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    // The same user inside as outside, so files and signals stay as they were.
    if (!WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
        !WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
      return std::string("the user namespace's map: ") + std::strerror(errno);
    }
  } else if (unshare(CLONE_NEWNS) != 0) {
    return std::string("unshare: ") + std::strerror(errno);
  }
  // Nothing mounted here may reach the machine's own namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("making the mounts private: ") + std::strerror(errno);
  }
  if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
    return std::string("mounting a tmpfs on /dev/shm: ") + std::strerror(errno);
  }
  return "";
}

}  // namespace

std::string TakeSharedMemoryOfItsOwn() {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  // Half done (a user namespace without its map), a process would no longer
  // be the user it was: a child tries the whole change first.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t probe = fork();
  if (probe < 0) {
    close(report[0]);
    close(report[1]);
    return std::string("fork: ") + std::strerror(errno);
  }
  if (probe == 0) {
    close(report[0]);
    const std::string problem = Isolate(uid, gid);
    if (!problem.empty() && write(report[1], problem.data(), problem.size()) < 0) _exit(2);
    _exit(problem.empty() ? 0 : 1);
  }
  close(report[1]);
  std::string problem;
  char buffer[256];
  for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) != 0;) {
    if (got > 0)
      problem.append(buffer, static_cast<std::size_t>(got));
    else if (errno != EINTR)
      break;
  }
  close(report[0]);
  int status = 0;
  while (waitpid(probe, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return problem.empty() ? "the trial in a child process failed" : problem;
  }
  return Isolate(uid, gid);
}

void TakeHomeOfItsOwn(const std::filesystem::path& folder) {
  const std::pair<const char*, const char*> places[] = {{"HOME", "home"},
                                                        {"XDG_CONFIG_HOME", "config"},
                                                        {"XDG_DATA_HOME", "data"},
                                                        {"XDG_STATE_HOME", "state"},
                                                        {"XDG_CACHE_HOME", "cache"},
                                                        {"XDG_RUNTIME_DIR", "run"}};
  for (const auto& [variable, name] : places) {
    const std::filesystem::path path = folder / name;
    mkdir(path.c_str(), 0700);
    setenv(variable, path.c_str(), 1);
  }
}

}  // namespace testsupport

// Runs one program and measures it from the outside, as the benchmark needs
// it: wall time from just before the fork to the moment it is reaped, its CPU
// time and peak memory from wait4, and, sampled from /proc/PID/smaps while it
// runs, how much of its memory is the JACK server's shared segment (mapped by
// libjack) rather than its own, and how its CPU time splits between its main
// thread and the others (libjack's and RtMidi's). Optionally it stamps every
// line the program writes on its error stream with the monotonic clock, so
// that another log (the device's, say) can be set against the moment of the
// exec.
//
//   korvanel-bench-run [--report=FILE] [--log=FILE] [--stdout=FILE] [--smaps] -- PROGRAM ARG...
//
// SIGTERM and SIGINT are handed on to the program, and the runner waits for
// it: the device program closes its JACK clients on SIGTERM, and a client
// killed while active would stall the server.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

std::int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

volatile sig_atomic_t g_forward = 0;
void Remember(int signal) { g_forward = signal; }

struct Memory {
  long sharedKb = 0;  // Rss of the server's segments: jackd's /dev/shm/jack*, PipeWire's memfds
  long ownKb = 0;     // Rss of everything else
  long threads = 0;   // each libjack client brings threads of its own
};

long Threads(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return 0;
  long threads = 0;
  char line[256];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::sscanf(line, "Threads: %ld", &threads) == 1) break;
  }
  std::fclose(file);
  return threads;
}

// One reading of the program's mappings; false once it has gone.
bool ReadSmaps(pid_t pid, Memory& memory) {
  const std::string path = "/proc/" + std::to_string(pid) + "/smaps";
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  Memory now;
  bool shared = false;
  char line[4096];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    // A mapping's header begins with its address range "start-end ".
    const char* dash = std::strchr(line, '-');
    const char* space = std::strchr(line, ' ');
    if (dash != nullptr && space != nullptr && dash < space &&
        std::strchr("0123456789abcdef", line[0]) != nullptr && line[0] != '\0') {
      shared = std::strstr(line, " /dev/shm/jack") != nullptr ||
               std::strstr(line, " /memfd:pipewire-memfd") != nullptr;
      continue;
    }
    long kb = 0;
    if (std::sscanf(line, "Rss: %ld kB", &kb) == 1) (shared ? now.sharedKb : now.ownKb) += kb;
  }
  std::fclose(file);
  now.threads = Threads(pid);
  memory = now;
  return true;
}

// CPU time of each thread so far, from the scheduler's own count (ns), by
// thread id; the main thread's id is the process's.
void ReadThreadTimes(pid_t pid, std::map<long, std::int64_t>& times) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = opendir(folder.c_str());
  if (tasks == nullptr) return;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::FILE* file = std::fopen((folder + "/" + entry->d_name + "/schedstat").c_str(), "r");
    if (file == nullptr) continue;
    long long ran = 0;
    if (std::fscanf(file, "%lld", &ran) == 1) times[std::atol(entry->d_name)] = ran;
    std::fclose(file);
  }
  closedir(tasks);
}

[[noreturn]] void Usage() {
  std::fprintf(
      stderr,
      "usage: korvanel-bench-run [--report=FILE] [--log=FILE] [--stdout=FILE] [--smaps] -- PROGRAM ARG...\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string report, log, out;
  bool smaps = false;
  int first = 1;
  for (; first < argc; ++first) {
    const std::string arg = argv[first];
    if (arg == "--") {
      ++first;
      break;
    }
    if (arg.rfind("--report=", 0) == 0)
      report = arg.substr(9);
    else if (arg.rfind("--log=", 0) == 0)
      log = arg.substr(6);
    else if (arg.rfind("--stdout=", 0) == 0)
      out = arg.substr(9);
    else if (arg == "--smaps")
      smaps = true;
    else
      Usage();
  }
  if (first >= argc) Usage();

  std::FILE* logFile = nullptr;
  int pipeFds[2] = {-1, -1};
  if (!log.empty()) {
    logFile = std::fopen(log.c_str(), "w");
    if (logFile == nullptr || pipe2(pipeFds, O_CLOEXEC) != 0) {
      std::perror(log.c_str());
      return 2;
    }
  }

  struct sigaction forward {};
  forward.sa_handler = Remember;
  sigaction(SIGTERM, &forward, nullptr);
  sigaction(SIGINT, &forward, nullptr);

  const std::int64_t started = NowNs();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    return 2;
  }
  if (pid == 0) {
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    const int none = open("/dev/null", O_RDONLY);
    dup2(none, STDIN_FILENO);
    if (!out.empty()) {
      const int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (file < 0) _exit(127);
      dup2(file, STDOUT_FILENO);
    }
    if (pipeFds[1] >= 0) dup2(pipeFds[1], STDERR_FILENO);
    execvp(argv[first], argv + first);
    _exit(127);
  }
  if (pipeFds[1] >= 0) close(pipeFds[1]);

  // Its exit wakes the poll at once: the end of the wall time is exact.
  const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  Memory peak;
  std::map<long, std::int64_t> threadTimes;  // as last seen, threads that ended included
  std::string partial;
  bool pipeOpen = pipeFds[0] >= 0;
  for (;;) {
    if (g_forward != 0) {
      kill(pid, g_forward);
      g_forward = 0;
    }
    pollfd fds[2] = {{exited, POLLIN, 0}, {pipeOpen ? pipeFds[0] : -1, POLLIN, 0}};
    const int ready = poll(fds, 2, smaps ? 50 : 200);
    if (ready < 0 && errno != EINTR) break;
    if (pipeOpen && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      char buffer[65536];
      const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
      const std::int64_t at = NowNs();
      if (got <= 0) {
        pipeOpen = false;
      } else {
        partial.append(buffer, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1) {
          std::fprintf(logFile, "%lld %.*s\n", static_cast<long long>(at), static_cast<int>(end - start),
                       partial.c_str() + start);
        }
        partial.erase(0, start);
        // Others wait on what it says ("ready", say): no line stays in the buffer.
        std::fflush(logFile);
      }
    }
    if (smaps) {
      Memory now;
      if (ReadSmaps(pid, now)) {
        if (now.sharedKb > peak.sharedKb) peak.sharedKb = now.sharedKb;
        if (now.ownKb > peak.ownKb) peak.ownKb = now.ownKb;
        if (now.threads > peak.threads) peak.threads = now.threads;
      }
      ReadThreadTimes(pid, threadTimes);
    }
    if (exited < 0 || (fds[0].revents & POLLIN) != 0) break;
  }

  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const std::int64_t ended = NowNs();
  // What it wrote just before it ended.
  if (pipeOpen) {
    char buffer[65536];
    ssize_t got;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0)
      partial.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1) {
      std::fprintf(logFile, "%lld %.*s\n", static_cast<long long>(ended), static_cast<int>(end - start),
                   partial.c_str() + start);
    }
  }
  if (logFile != nullptr) std::fclose(logFile);

  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!report.empty()) {
    std::FILE* file = std::fopen(report.c_str(), "w");
    if (file == nullptr) {
      std::perror(report.c_str());
      return 2;
    }
    auto ms = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    std::fprintf(file, "start_ns=%lld\nend_ns=%lld\nwall_ms=%.3f\nuser_ms=%.3f\nsys_ms=%.3f\nmaxrss_kb=%ld\n",
                 static_cast<long long>(started), static_cast<long long>(ended),
                 static_cast<double>(ended - started) / 1e6, ms(usage.ru_utime), ms(usage.ru_stime),
                 usage.ru_maxrss);
    if (smaps) {
      std::fprintf(file, "jack_shm_kb=%ld\nown_sampled_kb=%ld\nthreads=%ld\n", peak.sharedKb, peak.ownKb,
                   peak.threads);
      // Sampled: what a thread ran in its last 50 ms before the exit is not in.
      double main = 0, others = 0;
      for (const auto& [tid, ran] : threadTimes)
        (tid == pid ? main : others) += static_cast<double>(ran) / 1e6;
      std::fprintf(file, "main_thread_ms=%.3f\nother_threads_ms=%.3f\nthreads_seen=%zu\n", main, others,
                   threadTimes.size());
    }
    // A thread that sleeps and is woken switches out of its own accord: the
    // voluntary switches of all its threads count its wake-ups.
    std::fprintf(file, "voluntary_switches=%ld\ninvoluntary_switches=%ld\n", usage.ru_nvcsw, usage.ru_nivcsw);
    std::fprintf(file, "exit=%d\n", code);
    std::fclose(file);
  }
  return code;
}

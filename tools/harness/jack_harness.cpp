#include "harness/jack_harness.h"

#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "harness/private_state.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using testsupport::Child;
using testsupport::ChildOptions;

// A long-running program, both its outputs into output.
Child Start(const std::vector<std::string>& command, const Environment& environment,
            const std::filesystem::path& folder, const std::filesystem::path& output) {
  ChildOptions options;
  options.environment = environment;
  options.folder = folder;
  options.outputFile = output;
  return Child(command, options);
}

ChildOptions UpdaterOptions(const JackServer& server, const std::filesystem::path& folder) {
  ChildOptions options;
  options.environment = server.ClientEnvironment();
  options.folder = folder;
  return options;
}

std::atomic<unsigned> g_serverCount{0};

// What this process keeps of its own from its first server on (see
// harness/private_state.h): HOME and the XDG folders always, /dev/shm where
// the system allows it.
struct OwnState {
  OwnState() : sharedMemoryProblem(testsupport::TakeSharedMemoryOfItsOwn()) {
    if (!sharedMemoryProblem.empty()) {
      std::fprintf(stderr, "JACK servers one at a time: no /dev/shm of this process's own (%s)\n",
                   sharedMemoryProblem.c_str());
    }
    if (home.ready()) testsupport::TakeHomeOfItsOwn(home.path());
  }
  std::string sharedMemoryProblem;  // why /dev/shm is the user's shared one, "" when it is this process's own
  testsupport::TempFolder home{"korvanel-e2e-home"};
};

const OwnState& ProcessState() {
  static const OwnState state;
  return state;
}

bool SharedMemoryOwn() { return ProcessState().sharedMemoryProblem.empty(); }

// jack_lsp always opens its client as "lsp", and libjack names a client's
// socket by that name alone: two of them opening at once on servers that
// share /dev/shm take each other's socket. So jack_lsp runs one at a time:
// in this process when its /dev/shm is its own, else for the whole user.
testsupport::RunResult ListPorts(const std::string& server, const Environment& environment) {
  static std::mutex inProcess;
  const std::lock_guard<std::mutex> one(inProcess);
  std::optional<testsupport::UserLock> lock;
  if (!SharedMemoryOwn()) lock.emplace("korvanel-e2e-jack_lsp.lock", milliseconds(20000));
  ChildOptions options;
  options.environment = environment;
  // Killed half way, a client leaves the server waiting for it: the limit
  // is only for a server that has stopped answering.
  options.limit = milliseconds(10000);
  return testsupport::RunChild({KORVANEL_JACK_LSP, "-s", server}, options);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

ServerKind GroupServerKind() {
  const char* group = getenv("KORVANEL_E2E_SERVER");
  return group != nullptr && std::string(group).rfind("pipewire", 0) == 0 ? ServerKind::PipeWire
                                                                          : ServerKind::Jackd;
}

unsigned GroupPeriod() {
  const char* group = getenv("KORVANEL_E2E_SERVER");
  const char* colon = group == nullptr ? nullptr : std::strchr(group, ':');
  const long frames = colon == nullptr ? 0 : std::atol(colon + 1);
  return frames > 0 ? static_cast<unsigned>(frames) : 64;
}

std::string PipeWireJackLibraryFolder() { return KORVANEL_PIPEWIRE_JACK_LIBRARY; }

unsigned ServerPlaces() {
  const char* chosen = getenv("KORVANEL_E2E_SERVERS");
  long places = chosen != nullptr ? std::atol(chosen) : 0;
  if (places <= 0) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    places = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 2;
  }
  return static_cast<unsigned>(std::clamp(places, 1L, 8L));
}

JackServer::JackServer(unsigned period, ServerKind kind)
    : name_("korvanel-e2e-" + std::to_string(getpid()) + "-" + std::to_string(g_serverCount++)),
      period_(period),
      kind_(kind) {
  if (folder_.path().empty()) return;
  const bool own = SharedMemoryOwn();
  place_ = testsupport::TakePlace("korvanel-e2e-jack-server-place", ServerPlaces(), milliseconds(240000),
                                  &problem_);
  if (place_ == nullptr) {
    problem_ = "no place for a JACK server: " + problem_;
    std::fprintf(stderr, "%s\n", problem_.c_str());
    return;
  }
  // Sharing the user's /dev/shm, a server waits until no other is left of
  // this user's tests and benchmarks that share it too.
  if (!own) {
    turn_ = std::make_unique<testsupport::UserLock>("korvanel-e2e-jack-server.lock", milliseconds(240000));
    if (!turn_->held()) {
      problem_ = "no JACK turn: " + turn_->problem();
      std::fprintf(stderr, "%s\n", problem_.c_str());
      return;
    }
  }
  WriteFile(folder_.path() / "alsa.conf", "");
  if (kind_ == ServerKind::PipeWire) {
    ready_ = LaunchPipeWire(milliseconds(10000));
    return;
  }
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
  process_ = Start({KORVANEL_JACKD, "-n", name_, "-S", "--no-realtime", "-p", "16", "-d", "dummy", "-r",
                    "48000", "-p", std::to_string(period_)},
                   {}, folder_.path(), LogPath());
  return AnswersWithin(limit);
}

bool JackServer::AnswersWithin(milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (process_.Running() && Clock::now() < deadline) {
    if (ListPorts(name_, ClientEnvironment()).exitStatus == 0) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

bool JackServer::LaunchPipeWire(milliseconds limit) {
  if (std::string(KORVANEL_PIPEWIRE).empty()) {
    problem_ = "PipeWire's JACK is not installed (packages pipewire and pipewire-jack)";
    return false;
  }
  const std::filesystem::path runtime = folder_.path() / "run";
  std::error_code ignored;
  std::filesystem::create_directory(runtime, ignored);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, ignored);
  const std::filesystem::path configuration = folder_.path() / "pipewire.conf";
  const std::string text = testsupport::ReadText(KORVANEL_PIPEWIRE_CONF);
  if (text.empty()) {
    problem_ = std::string("no configuration template at ") + KORVANEL_PIPEWIRE_CONF;
    return false;
  }
  WriteFile(configuration, Replaced(Replaced(text, "@NAME@", name_), "@PERIOD@", std::to_string(period_)));
  // The configuration loads nothing that speaks D-Bus; no session bus is
  // offered either, so a desktop's own is never touched.
  process_ = Start({KORVANEL_PIPEWIRE, "-c", configuration.string()},
                   {{"XDG_RUNTIME_DIR", runtime.string()},
                    {"PIPEWIRE_RUNTIME_DIR", runtime.string()},
                    {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}},
                   folder_.path(), LogPath());
  return AnswersWithin(limit);
}

std::filesystem::path JackServer::LogPath() const {
  return folder_.path() / (kind_ == ServerKind::PipeWire ? "pipewire.log" : "jackd.log");
}

JackServer::~JackServer() {
  Stop();
  turn_.reset();
  place_.reset();
}

Environment JackServer::ClientEnvironment() const {
  Environment environment = {{"JACK_NO_START_SERVER", "1"},
                             {"JACK_DEFAULT_SERVER", name_},
                             {"ALSA_CONFIG_PATH", (folder_.path() / "alsa.conf").string()},
                             // Updaters on this server share one turn, as on a computer of
                             // their own: others' tests and updates beside them refuse none.
                             {"KORVANEL_UPDATE_TURN", name_}};
  if (kind_ == ServerKind::PipeWire) {
    const std::filesystem::path runtime = folder_.path() / "run";
    const char* libraries = getenv("LD_LIBRARY_PATH");
    environment["XDG_RUNTIME_DIR"] = runtime.string();
    environment["PIPEWIRE_RUNTIME_DIR"] = runtime.string();
    environment["PIPEWIRE_REMOTE"] = name_;
    environment["LD_LIBRARY_PATH"] =
        PipeWireJackLibraryFolder() +
        (libraries != nullptr && *libraries != 0 ? std::string(":") + libraries : "");
  }
  return environment;
}

std::vector<std::string> JackServer::Ports() const {
  const testsupport::RunResult listing = ListPorts(name_, ClientEnvironment());
  std::vector<std::string> ports;
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) ports.push_back(line);
  }
  return ports;
}

bool JackServer::WaitForPorts(const std::vector<std::string>& ports, milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const std::vector<std::string> listed = Ports();
    std::size_t found = 0;
    for (const std::string& port : ports)
      found += std::count(listed.begin(), listed.end(), port) != 0 ? 1 : 0;
    if (found == ports.size()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

std::string JackServer::Log() const {
  std::istringstream lines(testsupport::ReadText(LogPath()));
  std::string kept = problem_.empty() ? "" : problem_ + "\n";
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
  std::istringstream lines(testsupport::ReadText(LogPath()));
  long long longest = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("XRun = ");
    if (at != std::string::npos) longest = std::max(longest, std::atoll(line.c_str() + at + 7));
  }
  return std::chrono::microseconds(longest);
}

void JackServer::Kill(int signal) { process_.Kill(signal); }

void JackServer::Stop() {
  const bool started = ready_;
  // A server whose clients are still open (a test's own layer) takes a few
  // seconds to give up on them; only past that is it killed.
  process_.Kill(SIGTERM);
  process_.Wait(milliseconds(15000));
  const int status = process_.Stop();
  ready_ = false;
  if (!started || kind_ == ServerKind::PipeWire) return;
  // A server that did not end cleanly may keep its place among the 8 until a
  // server of the same name takes it back: one is started and stopped to free
  // it. Its socket and its clients' semaphores hold its name, which no other
  // server uses.
  if ((status != 0 || !Leftovers().empty()) && Launch(milliseconds(5000))) process_.Stop();
  std::error_code ignored;
  for (const std::filesystem::path& left : Leftovers()) std::filesystem::remove(left, ignored);
}

std::vector<std::filesystem::path> JackServer::Leftovers() const {
  std::vector<std::filesystem::path> left;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
    if (entry.path().filename().string().find("_" + name_ + "_") != std::string::npos)
      left.push_back(entry.path());
  }
  return left;
}

DeviceProgram::DeviceProgram(const JackServer& server, const std::vector<std::string>& options,
                             const std::string& name, const Environment& environment) {
  if (folder_.path().empty()) return;
  image_ = folder_.path() / "accepted.img";
  log_ = folder_.path() / "device.log";
  // Its client is named as the module: no client of that name opens at the
  // same moment on another server of the same /dev/shm (libjack names a
  // client's socket by its name alone), as servers that share it run one at
  // a time.
  std::vector<std::string> command = {DeviceBinary(), "--verbose", "--timeout=300", "--name=" + name,
                                      "--image-out=" + image_.string()};
  command.insert(command.end(), options.begin(), options.end());
  Environment all = server.ClientEnvironment();
  for (const auto& [key, value] : environment) all[key] = value;
  child_ = Start(command, all, folder_.path(), log_);
  // Its own word first, then the server's list: clients that come and go
  // while the device opens its own can stall a server in synchronous mode.
  const auto deadline = Clock::now() + milliseconds(10000);
  while (child_.Running() && testsupport::ReadText(log_).find(" ready on ") == std::string::npos &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  ready_ =
      child_.Running() && server.WaitForPorts({name + ":MIDI In", name + ":MIDI Out"}, milliseconds(10000));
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

std::map<unsigned, std::uint8_t> DeviceProgram::LastWords() const {
  std::map<unsigned, std::uint8_t> words;
  std::ifstream in(image_.string() + ".words");
  unsigned record = 0;
  unsigned status = 0;
  while (in >> std::dec >> record >> std::hex >> status) words[record] = static_cast<std::uint8_t>(status);
  return words;
}

std::string DeviceProgram::Log() const { return testsupport::ReadText(log_) + listing_; }

namespace {

std::vector<std::string> UpdaterCommand(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{UpdaterBinary()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

}  // namespace

testsupport::RunResult RunUpdater(const JackServer& server, const std::filesystem::path& folder,
                                  milliseconds limit, const std::vector<std::string>& arguments) {
  ChildOptions options = UpdaterOptions(server, folder);
  options.limit = limit;
  return testsupport::RunChild(UpdaterCommand(arguments), options);
}

Child StartUpdater(const JackServer& server, const std::filesystem::path& folder,
                   const std::filesystem::path& output, bool standardOutputClosed,
                   const std::vector<std::string>& arguments) {
  ChildOptions options = UpdaterOptions(server, folder);
  options.outputFile = output;
  options.standardOutputClosed = standardOutputClosed;
  return Child(UpdaterCommand(arguments), options);
}

Child StartUpdaterOnTerminal(const JackServer& server, const std::filesystem::path& folder,
                             const std::filesystem::path& terminal,
                             const std::vector<std::string>& arguments) {
  ChildOptions options = UpdaterOptions(server, folder);
  options.terminal = terminal;
  return Child(UpdaterCommand(arguments), options);
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  const std::string text = testsupport::ReadText(path);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}

std::string UpdaterBinary() { return KORVANEL_UPDATER_BINARY; }
std::string DeviceBinary() { return KORVANEL_DEVICE_BINARY; }

}  // namespace e2e

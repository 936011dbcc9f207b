// What the end-to-end tests and the benchmarks over JACK run: a JACK server
// of their own, the substitute device program on it, and the real updater,
// each a child process that is stopped by its PID whatever happens to its
// caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness/child_process.h"
#include "harness/temp_folder.h"
#include "harness/user_lock.h"

namespace e2e {

using testsupport::Environment;

// A folder of its own under the system's temporary folder, removed at the end.
class ScratchFolder : public testsupport::TempFolder {
 public:
  ScratchFolder() : TempFolder("korvanel-e2e") {}
};

// The JACK servers the group runs on: jackd, or PipeWire's JACK (a pipewire
// daemon whose clients load PipeWire's own libjack).
enum class ServerKind { Jackd, PipeWire };

// The server and cycle this run of the group is for, from its environment
// (ctest sets it per group): KORVANEL_E2E_SERVER "jackd" (the default) or
// "pipewire", with ":FRAMES" for the cycle (64 by default), e.g. "pipewire:1024".
ServerKind GroupServerKind();
unsigned GroupPeriod();
// Where PipeWire's libjack lives (its package installs it beside, not in
// place of, jackd's).
std::string PipeWireJackLibraryFolder();

// How many JACK servers the user's tests run at once: KORVANEL_E2E_SERVERS
// when set, else the processors this process may run on; never more than
// JACK's 8.
unsigned ServerPlaces();

// A JACK server on a dummy clock under a name no other test uses: jackd's
// dummy driver, or a pipewire daemon in a runtime folder of its own with a
// generated configuration (a dummy driver node, the cycle fixed by making it
// the smallest and largest allowed; no D-Bus, no session manager). Its
// clients find it through the environment it gives them.
// JACK servers of one user share more than their names suggest: libjack
// 1.9.21 keeps its table of at most 8 servers, every client's socket (named
// by the client alone) and one metadata database for all servers in
// /dev/shm, and whichever server stops first removes the database. So the
// first server of a process gives it a /dev/shm of its own, and HOME and XDG
// folders too (harness/private_state.h); servers of such processes run side
// by side, at most ServerPlaces() at once for the user (places are locks in
// the user's own folder, see harness/user_lock.h). Where the system gives no
// /dev/shm of one's own, a server also waits for the user's JACK turn, which
// scripts/bench takes as well: one at a time.
class JackServer {
 public:
  // period: the frames of one process cycle, at 48,000 frames a second.
  explicit JackServer(unsigned period = GroupPeriod(), ServerKind kind = GroupServerKind());
  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  bool ready() const { return ready_; }
  const std::string& name() const { return name_; }
  ServerKind kind() const { return kind_; }
  unsigned period() const { return period_; }
  // JACK_DEFAULT_SERVER and JACK_NO_START_SERVER for this server, and an ALSA
  // configuration without a sequencer so the MIDI layer takes JACK even on a
  // desktop that has one. On PipeWire, which reads neither JACK variable:
  // its runtime folder and socket name, and LD_LIBRARY_PATH to its libjack
  // (a process that has loaded jackd's libjack already keeps it).
  Environment ClientEnvironment() const;
  std::vector<std::string> Ports() const;
  // Waits until every one of these ports (full names) is listed.
  bool WaitForPorts(const std::vector<std::string>& ports, std::chrono::milliseconds limit) const;
  void Kill(int signal);
  void Stop();
  // What the server printed, less jackd's run of xrun reports, for a failed test's message.
  std::string Log() const;
  // The longest of the cycles jackd reported late so far: a client that died
  // active shows as one of seconds. PipeWire reports none of this (0).
  std::chrono::microseconds LongestXRun() const;

 private:
  bool Launch(std::chrono::milliseconds limit);
  bool LaunchPipeWire(std::chrono::milliseconds limit);
  // Whether a client can list its ports before limit, while it runs.
  bool AnswersWithin(std::chrono::milliseconds limit);
  std::vector<std::filesystem::path> Leftovers() const;
  std::filesystem::path LogPath() const;

  std::string name_;
  unsigned period_;
  ServerKind kind_;
  std::unique_ptr<testsupport::UserLock> place_;  // one of the user's places for servers, held while it lives
  std::unique_ptr<testsupport::UserLock> turn_;   // the user's JACK turn, when /dev/shm is shared
  std::string problem_;                           // why there is no server, when it is the turn's fault
  ScratchFolder folder_;
  testsupport::Child process_;
  bool ready_ = false;
};

// The substitute device program on a server, with its options.
class DeviceProgram {
 public:
  DeviceProgram(const JackServer& server, const std::vector<std::string>& options,
                const std::string& name = "Korvanel III", const Environment& environment = {});
  bool ready() const { return ready_; }
  // Stops it (it writes its image on the way out) and reads what it accepted.
  std::vector<std::uint8_t> StopAndReadImage();
  // SIGTERM, then its exit status if it ends within limit; -1 when it does
  // not, or ends by a signal (endingSignal() tells which).
  int Terminate(std::chrono::milliseconds limit);
  int endingSignal() const { return child_.endingSignal(); }
  // What it printed with --verbose, for the message of a failed test.
  std::string Log() const;
  const std::filesystem::path& imagePath() const { return image_; }
  // After the stop: its "N XX" lines beside the image, its last word on each
  // record by record number.
  std::map<unsigned, std::uint8_t> LastWords() const;

 private:
  ScratchFolder folder_;
  std::filesystem::path image_;
  std::filesystem::path log_;
  testsupport::Child child_;
  bool ready_ = false;
  std::string listing_;  // the server's ports when they did not show in time
};

// The real updater in folder, a client of the server, run to its end.
testsupport::RunResult RunUpdater(const JackServer& server, const std::filesystem::path& folder,
                                  std::chrono::milliseconds limit,
                                  const std::vector<std::string>& arguments = {});
// The same started to run on, both outputs into output, or its standard
// output closed as by `>&-`.
testsupport::Child StartUpdater(const JackServer& server, const std::filesystem::path& folder,
                                const std::filesystem::path& output, bool standardOutputClosed = false,
                                const std::vector<std::string>& arguments = {});

// The same with its three standard streams on a terminal (a pseudo-terminal's path).
testsupport::Child StartUpdaterOnTerminal(const JackServer& server, const std::filesystem::path& folder,
                                          const std::filesystem::path& terminal,
                                          const std::vector<std::string>& arguments = {});

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& text);

// Built programs, from the build.
std::string UpdaterBinary();
std::string DeviceBinary();

}  // namespace e2e

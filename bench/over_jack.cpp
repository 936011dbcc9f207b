// Two figures over a real JACK server (dummy driver, period 64 frames at
// 48 kHz), started and stopped as the end-to-end tests do it: how long the
// real updater takes for a kit of about 10 KB against the device program,
// and how long an update request takes to come back as a reply through the
// MIDI layer in this process. Run by hand, never as a test; a figure is
// printed only for a run that did what it should.
//   build/bench/korvanel-bench-over-jack [--runs=N] [--requests=N]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "harness/jack_harness.h"
#include "kit/kit_builder.h"
#include "platform/platform.h"
#include "shared/model_config.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Counts the replies the input port hands back.
class Replies {
 public:
  static void CALLBACK Callback(HMIDIIN, UINT code, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
    if (code != MIM_LONGDATA) return;
    auto* self = reinterpret_cast<Replies*>(instance);
    std::lock_guard<std::mutex> lock(self->mutex_);
    ++self->count_;
    self->changed_.notify_all();
  }
  bool WaitFor(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
};

bool SendRequest(HMIDIOUT out) {
  std::vector<char> message{static_cast<char>(0xF0)};
  for (std::uint8_t byte : kUpdateRequest) message.push_back(static_cast<char>(byte));
  message.push_back(static_cast<char>(0xF7));
  MIDIHDR header{};
  header.lpData = message.data();
  header.dwBufferLength = static_cast<DWORD>(message.size());
  return midiOutPrepareHeader(out, &header, sizeof header) == MMSYSERR_NOERROR &&
         midiOutLongMsg(out, &header, sizeof header) == MMSYSERR_NOERROR &&
         midiOutUnprepareHeader(out, &header, sizeof header) == MMSYSERR_NOERROR;
}

bool MeasureUpdate(const e2e::JackServer& server) {
  const std::vector<std::size_t> sizes(50, 205);
  const std::vector<std::uint8_t> image = kit::MakeImage(sizes, 10);
  e2e::ScratchFolder folder;
  e2e::WriteFile(folder.path() / "KORVANEL.kit", kit::ToKitText(image));
  e2e::DeviceProgram device(server, {});
  if (!device.ready()) {
    std::fprintf(stderr, "the device program did not come up:\n%s", device.Log().c_str());
    return false;
  }
  const testsupport::RunResult run = e2e::RunUpdater(server, folder.path(), 60s);
  if (run.exitStatus != 0 || device.StopAndReadImage() != image) {
    std::fprintf(stderr, "the update failed (status %d):\n%s\ndevice log:\n%s", run.exitStatus,
                 run.out.c_str(), device.Log().c_str());
    return false;
  }
  std::printf("updater run with a %zu-byte kit in %zu records over JACK: %lld ms\n", image.size(),
              sizes.size(), static_cast<long long>(run.took.count()));
  return true;
}

bool MeasureRoundTrip(const e2e::JackServer& server, int requests) {
  e2e::DeviceProgram device(server, {"--reply-delay=0"});
  if (!device.ready()) {
    std::fprintf(stderr, "the device program did not come up:\n%s", device.Log().c_str());
    return false;
  }
  Replies replies;
  HMIDIIN in = nullptr;
  HMIDIOUT out = nullptr;
  if (midiInGetNumDevs() != 1 || midiOutGetNumDevs() != 1 ||
      midiInOpen(&in, 0, reinterpret_cast<DWORD_PTR>(&Replies::Callback),
                 reinterpret_cast<DWORD_PTR>(&replies), CALLBACK_FUNCTION) != MMSYSERR_NOERROR ||
      midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR || midiInStart(in) != MMSYSERR_NOERROR) {
    std::fprintf(stderr, "the device's ports could not be opened as the only ones\n");
    if (in != nullptr) midiInClose(in);
    if (out != nullptr) midiOutClose(out);
    return false;
  }
  char buffer[200];
  MIDIHDR header{};
  std::vector<double> times;
  for (int i = 0; i < requests; ++i) {
    header = MIDIHDR{};
    header.lpData = buffer;
    header.dwBufferLength = sizeof buffer;
    midiInPrepareHeader(in, &header, sizeof header);
    midiInAddBuffer(in, &header, sizeof header);
    const auto sent = Clock::now();
    if (!SendRequest(out) || !replies.WaitFor(static_cast<std::size_t>(i + 1), 2s)) break;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
  }
  midiInReset(in);
  midiInClose(in);
  midiOutClose(out);
  if (times.size() != static_cast<std::size_t>(requests)) {
    std::fprintf(stderr, "request %zu got no reply within 2 s\n", times.size() + 1);
    return false;
  }
  std::sort(times.begin(), times.end());
  std::printf("round trip over JACK through the MIDI layer, %d requests: median %.2f ms, max %.2f ms\n",
              requests, times[times.size() / 2], times.back());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 1;
  int requests = 50;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0 && std::atoi(argv[i] + 7) > 0) {
      runs = std::atoi(argv[i] + 7);
    } else if (std::strncmp(argv[i], "--requests=", 11) == 0 && std::atoi(argv[i] + 11) > 0) {
      requests = std::atoi(argv[i] + 11);
    } else {
      std::fprintf(stderr, "usage: korvanel-bench-over-jack [--runs=N] [--requests=N]\n");
      return 2;
    }
  }
  e2e::JackServer server;
  if (!server.ready()) {
    std::fprintf(stderr, "jackd did not start:\n%s", server.Log().c_str());
    return 1;
  }
  // The layer in this process finds the server as the device and the updater do.
  for (const auto& [name, value] : server.ClientEnvironment()) setenv(name.c_str(), value.c_str(), 1);
  bool ok = true;
  for (int run = 0; run < runs && ok; ++run) ok = MeasureUpdate(server);
  if (ok) ok = MeasureRoundTrip(server, requests);
  return ok ? 0 : 1;
}

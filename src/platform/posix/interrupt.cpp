// Ctrl+C and the other ending signals off Windows. A JACK client left active
// by a process that dies stalls its server for seconds, and every program on
// it; so the signals are taken on a thread of our own, which closes the MIDI
// clients and gives the terminal back before the process ends by the
// signal's default action (status 130 after Ctrl+C in a shell).
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "platform/posix/interrupt.h"

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Sent to the main thread only once an ending signal has come.
constexpr int kHoldSignal = SIGUSR2;
constexpr auto kHoldWait = std::chrono::milliseconds(200);

pthread_t g_main_thread;
std::atomic<EndingSignalNotice> g_at_ending{nullptr};
std::atomic<bool> g_main_held{false};

void HoldHere(int) {
  g_main_held.store(true);
  for (;;) pause();
}

// The run goes no further: no message, and no MIDI call into a client that
// is being closed under it.
void HoldMainThread() {
  struct sigaction hold {};
  hold.sa_handler = HoldHere;
  sigfillset(&hold.sa_mask);
  if (sigaction(kHoldSignal, &hold, nullptr) != 0 || pthread_kill(g_main_thread, kHoldSignal) != 0) return;
  const auto deadline = std::chrono::steady_clock::now() + kHoldWait;
  while (!g_main_held.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

[[noreturn]] void EndBy(int signal_number) {
  HoldMainThread();
  // Said while the main thread is held: what the module holds now; the
  // notice closes the MIDI clients too.
  if (const EndingSignalNotice atEnding = g_at_ending.load(); atEnding != nullptr) atEnding(signal_number);
  RestoreTerminalAfterPause();

  // As if it had never been taken: blocked here until raised, then the default action.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  _exit(128 + signal_number);
}

void TakeSignals(sigset_t taken) {
  for (;;) {
    int signal_number = 0;
    if (sigwait(&taken, &signal_number) == 0) EndBy(signal_number);
  }
}

}  // namespace

void HandleInterrupts(EndingSignalNotice atEnding) {
  static std::once_flag once;
  std::call_once(once, [atEnding] {
    g_at_ending.store(atEnding);
    sigset_t taken;
    sigemptyset(&taken);
    for (int signal_number : kEndingSignals) {
      // One ignored from the start (nohup, a background job) stays ignored.
      struct sigaction current {};
      if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
      sigaddset(&taken, signal_number);
    }
    g_main_thread = pthread_self();
    // Blocked before any other thread exists, so every thread made later
    // (RtMidi's, libjack's, the layer's) leaves them to the one below.
    pthread_sigmask(SIG_BLOCK, &taken, nullptr);
    try {
      std::thread(TakeSignals, taken).detach();
    } catch (...) {
      pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);  // no thread: the default action, as before
    }
  });
}

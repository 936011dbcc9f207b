#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace {

// Past this the text still to be written is dropped, not kept: far more than
// any run prints.
constexpr std::size_t kMostPending = std::size_t{64} << 20;

// A pipe's reader may stop reading (a pager left open) or go (`| head`), and
// the update must not stop half way for either: writes then block, or end the
// process by SIGPIPE. So standard output that is a pipe or a socket becomes a
// pipe of our own, which one thread empties into memory as soon as anything
// is written, and another passes on to the real output as fast as it takes it.
// At the exit, once the MIDI clients are closed, what is left is written out.
struct Relay {
  int from = -1;  // our pipe's read end
  int to = -1;    // the real output
  std::mutex mutex;
  std::condition_variable changed;
  std::string pending;  // read, not yet passed on
  bool ended = false;   // our pipe has no writer left: nothing more comes
  bool done = false;    // ended, and everything passed on or dropped
  bool closed = false;  // the real output refused a write: the rest goes nowhere
};

Relay* g_relay = nullptr;

void Collect(Relay* relay) {
  char buffer[16384];
  for (;;) {
    const ssize_t got = read(relay->from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    std::lock_guard<std::mutex> lock(relay->mutex);
    if (got <= 0) {
      relay->ended = true;
      relay->changed.notify_all();
      return;
    }
    if (!relay->closed && relay->pending.size() < kMostPending)
      relay->pending.append(buffer, std::size_t(got));
    relay->changed.notify_all();
  }
}

void PassOn(Relay* relay) {
  std::unique_lock<std::mutex> lock(relay->mutex);
  for (;;) {
    relay->changed.wait(lock, [relay] { return !relay->pending.empty() || relay->ended; });
    if (relay->pending.empty()) {
      relay->done = true;
      relay->changed.notify_all();
      return;
    }
    std::string text;
    text.swap(relay->pending);
    lock.unlock();
    bool refused = false;
    for (std::size_t at = 0; at < text.size() && !refused;) {
      const ssize_t wrote = write(relay->to, text.data() + at, text.size() - at);
      if (wrote < 0 && errno == EINTR) continue;
      // A closed output (EPIPE, with SIGPIPE ignored) or a failing one: quietly nowhere.
      refused = wrote <= 0;
      if (!refused) at += std::size_t(wrote);
    }
    lock.lock();
    if (refused) relay->closed = true;
    if (relay->closed) relay->pending.clear();
  }
}

// At the exit, after the MIDI clients' own closes (registered later, run
// earlier): the rest of the text goes out, however long the reader takes.
void FinishOutput() {
  Relay* relay = g_relay;
  std::fflush(stdout);
  // Our pipe's last write end goes, so the collector comes to its end.
  const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nowhere < 0) {
    close(STDOUT_FILENO);
  } else {
    dup2(nowhere, STDOUT_FILENO);
    close(nowhere);
  }
  std::unique_lock<std::mutex> lock(relay->mutex);
  relay->changed.wait(lock, [relay] { return relay->done; });
}

// Threads of their own that take no signal: the interrupt thread is the only
// one that waits for them (see interrupt.cpp).
bool StartQuietly(void (*job)(Relay*), Relay* relay) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  bool started = true;
  try {
    std::thread(job, relay).detach();
  } catch (...) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}

void RelayOutputThatCanBlock() {
  struct stat status {};
  if (fstat(STDOUT_FILENO, &status) != 0 || !(S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))) return;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  const int real = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (real < 0) {
    close(ends[0]);
    close(ends[1]);
    return;
  }
  auto* relay = new Relay;  // never freed: the threads may outlive every static
  relay->from = ends[0];
  relay->to = real;
  if (!StartQuietly(Collect, relay)) {
    close(ends[0]);
    close(ends[1]);
    close(real);
    delete relay;
    return;
  }
  // From here on nothing may fail: the collector already reads.
  dup2(ends[1], STDOUT_FILENO);
  close(ends[1]);
  if (!StartQuietly(PassOn, relay)) {
    // Without its second thread the relay would keep everything: standard
    // output goes back to the real one, and the collector to its end.
    dup2(real, STDOUT_FILENO);
    return;
  }
  g_relay = relay;
  std::atexit(FinishOutput);
}

}  // namespace

// Started with `>&-`, the first file opened later would become standard
// output: on JACK that is libjack's shared metadata database, which the
// banner and the progress would then overwrite for every JACK program.
void OpenMissingStandardStreams() {
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, which is this one: the lower ones are open by now.
    const int opened = open("/dev/null", O_RDWR);
    if (opened > stream) {
      dup2(opened, stream);
      close(opened);
    }
  }
  // A write to a closed output fails instead, quietly; the run goes on to its verdict.
  ::signal(SIGPIPE, SIG_IGN);
  RelayOutputThatCanBlock();
}

// The arguments are the bytes the shell gave.
void TakeSystemCommandLine(int&, char**&) {}

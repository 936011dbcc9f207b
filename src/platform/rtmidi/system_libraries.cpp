// The layer's direct calls to ALSA and libjack: silencing them and asking
// whether their system is there. Each part is fenced by the macro that
// RtMidi's own build defines for that system, so elsewhere (macOS, say) only
// the portable rest remains.
#include "platform/rtmidi/system_libraries.h"

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>

#include "platform/rtmidi/midi_system.h"

// ---- Linux: ALSA sequencer ---------------------------------------------------
#if defined(__LINUX_ALSA__)
#include <alsa/asoundlib.h>
#endif
// ---- JACK (Linux, sometimes macOS) -------------------------------------------
#if defined(__UNIX_JACK__)
#include <jack/jack.h>
#endif

namespace midi_layer {
namespace {

// Swallows what it is given: RtMidi writes its diagnostics to std::cerr,
// even from its input thread.
class Nowhere : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

#if defined(__LINUX_ALSA__)
void DropAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
#endif

#if defined(__UNIX_JACK__)
void DropJackMessage(const char*) {}
#endif

}  // namespace

void QuietMidiLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    static Nowhere nowhere;
    std::cerr.rdbuf(&nowhere);
    std::clog.rdbuf(&nowhere);
#if defined(__LINUX_ALSA__)
    snd_lib_error_set_handler(DropAlsaMessage);
#endif
#if defined(__UNIX_JACK__)
    jack_set_error_function(DropJackMessage);
    jack_set_info_function(DropJackMessage);
#endif
  });
}

bool AlsaSequencerOpens() {
#if defined(__LINUX_ALSA__)
  snd_seq_t* sequencer = nullptr;
  if (snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return false;
  snd_seq_close(sequencer);
  return true;
#else
  return false;
#endif
}

void PauseBeforeJackAttempt(int attempt) {
  if (attempt > 1) std::this_thread::sleep_for(std::chrono::milliseconds(3 * (attempt - 1)));
}

#if defined(__UNIX_JACK__)
jack_client_t* OpenJackClient(const char* name) {
  for (int attempt = 1; attempt <= kJackOpenAttempts; ++attempt) {
    PauseBeforeJackAttempt(attempt);
    jack_status_t status{};
    if (jack_client_t* client = jack_client_open(name, JackNoStartServer, &status)) return client;
  }
  return nullptr;
}
#endif

#if defined(__UNIX_JACK__)
namespace {

struct Shared {
  std::mutex mutex;
  jack_client_t* client = nullptr;
  bool tried = false;
  // Closed once, within its bound: at exit, or when an interrupt comes. No
  // new one is opened after.
  void Close() {
    jack_client_t* closing = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex);
      closing = client;
      client = nullptr;
      tried = true;
    }
    if (closing != nullptr) {
      RunWithin(kCloseLimit, [closing] { jack_client_close(closing); });
    }
  }
};

// Never destroyed, so that an interrupt during the exit still finds it whole.
Shared& TheShared() {
  static Shared* const shared = new Shared;
  static struct CloseAtExit {
    ~CloseAtExit() { shared->Close(); }
  } closeAtExit;
  return *shared;
}

}  // namespace

void CloseSharedJackClient() { TheShared().Close(); }

jack_client_t* SharedJackClient() {
  Shared& shared = TheShared();
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (!shared.tried) {
    shared.tried = true;
    // Named as OwnClientName() names JACK clients; that asks which system is chosen.
    const std::string name = std::string(kOwnClientName) + "-" + std::to_string(getpid());
    shared.client = OpenJackClient(name.c_str());
    // A client left open but not active trips libjack 1.9.21 up when the same
    // process opens more clients while others come and go: the server's
    // cycles stall. Active, it is one more client like RtMidi's.
    if (shared.client != nullptr && jack_activate(shared.client) != 0) {
      jack_client_close(shared.client);
      shared.client = nullptr;
    }
  }
  return shared.client;
}
#endif

bool JackServerRunning() {
#if defined(__UNIX_JACK__)
  const std::string name = std::string(kOwnClientName) + "-" + std::to_string(getpid());
  jack_client_t* client = OpenJackClient(name.c_str());
  if (client == nullptr) return false;
  jack_client_close(client);
  return true;
#else
  return false;
#endif
}

}  // namespace midi_layer

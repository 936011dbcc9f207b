// JACK through libjack itself, where RtMidi falls short. Its JACK output
// waits for ring-buffer space without end, which never comes once the server
// is gone; here every wait is bounded and a lost server or device is an
// error. And a connection works only once the server has switched its graph
// to it, some cycles after jack_connect has returned: whatever is sent
// before is lost, so opening waits for it.
#pragma once

#if defined(__UNIX_JACK__)

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace midi_layer {

// Bytes from one writer thread to one reader thread, in order. libjack's own
// ring buffer synchronises in ways ThreadSanitizer cannot see; this one does
// it with C++ atomics.
class ByteRing {
 public:
  static constexpr std::size_t kCapacity = 16384;
  std::size_t WriteSpace() const;
  std::size_t ReadSpace() const;
  void Write(const void* bytes, std::size_t length);  // at most WriteSpace()
  void Peek(void* bytes, std::size_t length) const;   // at most ReadSpace()
  void Read(void* bytes, std::size_t length);
  void Skip(std::size_t length);

 private:
  void CopyOut(std::size_t from, void* bytes, std::size_t length) const;
  unsigned char bytes_[kCapacity];
  std::atomic<std::size_t> written_{0};  // bytes ever written; stored by the writer
  std::atomic<std::size_t> read_{0};     // bytes ever read; stored by the reader
};

// How long an open waits for its connection to take effect.
inline constexpr std::chrono::milliseconds kJackConnectionWait{5000};

// Waits until the port named source (a full JACK port name) is connected to a
// port of one of our own clients; false when that does not happen in time.
bool WaitForJackConnectionFrom(const std::string& source, std::chrono::milliseconds limit);

class JackOutput {
 public:
  // A client of its own with one output port, connected to destination (a
  // full JACK port name) and ready to carry messages; null when any step fails.
  static std::unique_ptr<JackOutput> Open(const char* clientName, const std::string& destination);
  // A client of its own with one output port named portName, for others to
  // connect to (the substitute device's); messages sent while nothing is
  // connected are lost, as on a cable with nothing at its end.
  static std::unique_ptr<JackOutput> OpenVirtual(const char* clientName, const char* portName);
  ~JackOutput();
  JackOutput(const JackOutput&) = delete;
  JackOutput& operator=(const JackOutput&) = delete;

  // Hands one whole message to the next process cycles. 0 once it is queued;
  // MIDIERR_NODEVICE when the server or the destination is gone;
  // MMSYSERR_ERROR when no room came within the bound.
  MMRESULT Send(const unsigned char* bytes, std::size_t length);

 private:
  JackOutput() = default;
  bool Start(const char* clientName, const char* portName);
  static int Process(jack_nframes_t frames, void* self);
  static void ServerGone(void* self);

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  ByteRing ring_;
  std::atomic<bool> serverGone_{false};
  bool virtual_ = false;
};

// Closes the output (its client first, so no process cycle is still reading
// what goes with it) within kCloseLimit; false when the server kept it.
bool CloseWithin(std::unique_ptr<JackOutput> output);
// Closes every output still open, as an interrupt does; their holders never
// use them again.
void CloseEveryJackOutput();

}  // namespace midi_layer

#endif  // __UNIX_JACK__

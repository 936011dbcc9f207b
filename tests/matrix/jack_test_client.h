// A JACK client of the test process on the test's server, playing another
// program and the patchbay: it finds the updater's ports, connects ports as
// a patchbay does, and given a message, sends it from a port of its own
// every so often, whether or not anything listens.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"

namespace e2e {

// Made once the updater has counted its devices, which would count it too.
// name: the client's name exactly, or "" for one of its own.
class TestClient {
 public:
  explicit TestClient(const JackServer& server, std::vector<std::uint8_t> message = {},
                      std::chrono::milliseconds every = std::chrono::milliseconds(0),
                      const std::string& name = "")
      : message_(std::move(message)), every_(every) {
    for (const auto& [key, value] : server.ClientEnvironment()) setenv(key.c_str(), value.c_str(), 1);
    static std::atomic<unsigned> count{0};
    const std::string asked =
        !name.empty() ? name : "e2e-other-" + std::to_string(getpid()) + "-" + std::to_string(++count);
    const auto options =
        static_cast<jack_options_t>(JackNoStartServer | (name.empty() ? 0 : JackUseExactName));
    client_ = jack_client_open(asked.c_str(), options, nullptr);
    if (client_ == nullptr) return;
    name_ = jack_get_client_name(client_);
    if (!message_.empty())
      out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    framesBetween_ = static_cast<jack_nframes_t>(jack_get_sample_rate(client_) * every_.count() / 1000);
    ready_ = (message_.empty() || out_ != nullptr) &&
             jack_set_process_callback(client_, Process, this) == 0 && jack_activate(client_) == 0;
  }
  // Closed, never left active: a client that dies active stalls the server.
  ~TestClient() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool ready() const { return ready_; }
  const std::string& name() const { return name_; }
  std::string port() const { return name_ + ":out"; }
  unsigned sent() const { return sent_.load(); }

  // The updater's port of that side ("in" or "out"), once its client has it.
  std::string UpdaterPort(const char* side, std::chrono::milliseconds limit) const {
    const std::string pattern = std::string("^korvanel-update-[0-9]+(-out)?:") + side + "$";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (const char** ports = jack_get_ports(client_, pattern.c_str(), JACK_DEFAULT_MIDI_TYPE, 0)) {
        const std::string found = ports[0];
        jack_free(ports);
        return found;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return {};
  }

  bool Connect(const std::string& from, const std::string& to) const {
    const int made = jack_connect(client_, from.c_str(), to.c_str());
    return made == 0 || made == EEXIST;
  }

 private:
  static int Process(jack_nframes_t frames, void* self) {
    auto& client = *static_cast<TestClient*>(self);
    if (client.out_ == nullptr) return 0;
    void* buffer = jack_port_get_buffer(client.out_, frames);
    if (buffer == nullptr) return 0;
    jack_midi_clear_buffer(buffer);
    if (client.untilNext_ > frames) {
      client.untilNext_ -= frames;
      return 0;
    }
    if (jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, client.message_.size())) {
      std::memcpy(event, client.message_.data(), client.message_.size());
      client.sent_.fetch_add(1);
    }
    client.untilNext_ = client.framesBetween_;
    return 0;
  }

  std::vector<std::uint8_t> message_;
  std::chrono::milliseconds every_;
  std::string name_;
  jack_client_t* client_ = nullptr;
  jack_port_t* out_ = nullptr;
  jack_nframes_t framesBetween_ = 0;
  jack_nframes_t untilNext_ = 0;  // the process cycle's alone
  std::atomic<unsigned> sent_{0};
  bool ready_ = false;
};

}  // namespace e2e

#include "platform/alsa/alsa_input.h"

#include <atomic>
#include <charconv>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/midi_common/own_clients.h"

#if defined(__LINUX_ALSA__)
#include <alsa/asoundlib.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace midi_layer {

bool AlsaAddressOf(const std::string& rtmidiName, int& client, int& port) {
  const std::size_t space = rtmidiName.rfind(' ');
  if (space == std::string::npos) return false;
  const char* const end = rtmidiName.data() + rtmidiName.size();
  const auto [afterClient, clientError] = std::from_chars(rtmidiName.data() + space + 1, end, client);
  if (clientError != std::errc() || afterClient == end || *afterClient != ':') return false;
  const auto [afterPort, portError] = std::from_chars(afterClient + 1, end, port);
  return portError == std::errc() && afterPort == end;
}

namespace {

// What the open input has heard of the sequencer, for the output's sends.
struct Departures {
  std::mutex mutex;
  bool watching = false;
  std::set<int> clients;
  std::set<std::pair<int, int>> ports;
};

Departures& Gone() {
  static Departures departures;
  return departures;
}

}  // namespace

bool AlsaWatching() {
  std::lock_guard<std::mutex> lock(Gone().mutex);
  return Gone().watching;
}

bool AlsaAddressGone(const std::string& rtmidiName) {
  int client = -1;
  int port = -1;
  if (!AlsaAddressOf(rtmidiName, client, port)) return false;
  std::lock_guard<std::mutex> lock(Gone().mutex);
  return Gone().clients.count(client) != 0 || Gone().ports.count({client, port}) != 0;
}

#if defined(__LINUX_ALSA__)

struct AlsaInput::State {
  snd_seq_t* seq = nullptr;
  int port = -1;
  snd_seq_addr_t module{};
  AlsaReceiver receiver;
  std::vector<unsigned char> message;  // a System Exclusive message so far
  int wake[2] = {-1, -1};
  std::thread thread;

  ~State() {
    if (thread.joinable()) {
      const char byte = 0;
      (void)!write(wake[1], &byte, 1);
      thread.join();
    }
    for (int fd : wake) {
      if (fd >= 0) close(fd);
    }
    if (seq != nullptr) snd_seq_close(seq);
  }

  static void Departed(int client, int number) {
    std::lock_guard<std::mutex> lock(Gone().mutex);
    if (number < 0)
      Gone().clients.insert(client);
    else
      Gone().ports.insert({client, number});
  }

  void Take(const snd_seq_event_t& event) {
    if (event.source.client == SND_SEQ_CLIENT_SYSTEM) {
      switch (event.type) {
        // Every departure is kept: the output may send to another port of
        // the module's client, and a number once gone stays gone.
        case SND_SEQ_EVENT_CLIENT_EXIT:
          Departed(event.data.addr.client, -1);
          break;
        case SND_SEQ_EVENT_PORT_EXIT:
          Departed(event.data.addr.client, event.data.addr.port);
          break;
        case SND_SEQ_EVENT_PORT_UNSUBSCRIBED:
          // Our connection from the module cut: from then on nothing it says
          // reaches us, and the run cannot end well.
          if (event.data.connect.sender.client == module.client &&
              event.data.connect.sender.port == module.port && event.data.connect.dest.port == port)
            Departed(module.client, -1);
          break;
        default:
          break;
      }
      return;
    }
    // Anyone can address a port directly: only the module's words count.
    if (event.source.client != module.client || event.source.port != module.port) return;
    if (event.type != SND_SEQ_EVENT_SYSEX) return;
    const auto* bytes = static_cast<const unsigned char*>(event.data.ext.ptr);
    // The event's bytes are read as a stream: a message may come in several
    // events (a USB interface's packets), and one event may hold the end of
    // one and the start of the next, as a bridge from a byte stream packs
    // them. Real-time bytes are dropped; a new start, or any other status
    // byte, drops an unfinished message.
    for (std::size_t i = 0; i < event.data.ext.len; ++i) {
      const unsigned char byte = bytes[i];
      if (byte >= 0xF8) continue;
      if (byte == 0xF0) {
        message.assign(1, byte);
      } else if (message.empty()) {
        continue;
      } else if (byte == 0xF7) {
        message.push_back(byte);
        receiver(message.data(), message.size());
        message.clear();
      } else if (byte & 0x80) {
        message.clear();
      } else {
        message.push_back(byte);
      }
    }
  }

  void Run(std::vector<pollfd> fds) {
    for (;;) {
      for (pollfd& fd : fds) fd.revents = 0;
      if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      if (fds.back().revents != 0) return;
      snd_seq_event_t* event = nullptr;
      for (;;) {
        const int left = snd_seq_event_input(seq, &event);
        if (left == -ENOSPC) continue;  // our buffer overran: what was lost is a missing reply
        if (left < 0 || event == nullptr) break;
        Take(*event);
      }
    }
  }
};

std::unique_ptr<AlsaInput> AlsaInput::Open(const std::string& source, AlsaReceiver receiver) {
  int client = -1;
  int number = -1;
  if (!AlsaAddressOf(source, client, number)) return nullptr;
  auto state = std::make_unique<State>();
  state->module.client = static_cast<unsigned char>(client);
  state->module.port = static_cast<unsigned char>(number);
  state->receiver = std::move(receiver);
  if (snd_seq_open(&state->seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
    state->seq = nullptr;
    return nullptr;
  }
  snd_seq_set_client_name(state->seq, OwnClientName(MidiSystem::AlsaSequencer).c_str());
  snd_seq_set_input_buffer_size(state->seq, 1 << 16);
  state->port =
      snd_seq_create_simple_port(state->seq, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                 SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (state->port < 0) return nullptr;
  {
    std::lock_guard<std::mutex> lock(Gone().mutex);
    Gone().clients.clear();
    Gone().ports.clear();
  }
  // The announcements first: a module that leaves while we connect is noticed.
  if (snd_seq_connect_from(state->seq, state->port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0)
    return nullptr;
  if (snd_seq_connect_from(state->seq, state->port, client, number) < 0) return nullptr;
  if (pipe(state->wake) != 0) return nullptr;
  const int count = snd_seq_poll_descriptors_count(state->seq, POLLIN);
  std::vector<pollfd> fds(static_cast<std::size_t>(count));
  snd_seq_poll_descriptors(state->seq, fds.data(), static_cast<unsigned>(count), POLLIN);
  fds.push_back({state->wake[0], POLLIN, 0});
  State* running = state.get();
  state->thread = std::thread([running, fds] { running->Run(fds); });
  {
    std::lock_guard<std::mutex> lock(Gone().mutex);
    Gone().watching = true;
  }
  return std::unique_ptr<AlsaInput>(new AlsaInput(std::move(state)));
}

#else

struct AlsaInput::State {};

std::unique_ptr<AlsaInput> AlsaInput::Open(const std::string&, AlsaReceiver) { return nullptr; }

#endif  // __LINUX_ALSA__

AlsaInput::AlsaInput(std::unique_ptr<State> state) : state_(std::move(state)) {}

AlsaInput::~AlsaInput() {
  state_.reset();
  std::lock_guard<std::mutex> lock(Gone().mutex);
  Gone().watching = false;
}

}  // namespace midi_layer

// A JACK client of the benchmark's own that sees the wire as the device sees
// it, in frames.
//
//   korvanel-bench-listen wire --device=NAME --out=FILE
//     Whatever program connects an output to the device's input port (the
//     updater, or the user's script), this client connects the same output to
//     its own input too, and records the frame of every message that comes
//     through. On SIGTERM or SIGINT it closes its client and writes the
//     spacing of the record chunks to FILE, and to FILE.clients the clients
//     that registered and left meanwhile, the ports they registered and the
//     connections they made, on the monotonic clock.
//
//   korvanel-bench-listen roundtrip --device=NAME --count=N [--split] --out=FILE
//     Sends the update request N times to the device and times each answer,
//     from the moment the message is handed to the client (as the updater
//     hands over its last chunk) to the moment the answer reaches a process
//     callback: the part of every record's time that no pause accounts for.
//     One client carries both ports, or with --split an input client and an
//     output client: a client whose output feeds a client that feeds it back
//     makes a loop in the graph, which JACK can only run one cycle late.
//
// Its client is named as one of the updater's own, so the updater's device
// lists leave it out: listed, its input would be a second output device.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "shared/model_config.h"

namespace {

constexpr char kClientName[] = "korvanel-update-listen";

std::int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

volatile sig_atomic_t g_stop = 0;
void Stop(int) { g_stop = 1; }

struct Seen {
  std::uint32_t frame;
  std::uint16_t length;
  std::uint8_t first;  // the byte after 0xF0: hex text in a chunk, 0x7D in a request
};

// Filled by the process callback alone; read once the client is closed.
constexpr std::size_t kMaxSeen = 1 << 20;
Seen g_seen[kMaxSeen];
std::atomic<std::size_t> g_seenCount{0};

jack_client_t* g_client = nullptr;
jack_port_t* g_in = nullptr;
jack_port_t* g_out = nullptr;
jack_client_t* g_outClient = nullptr;  // the output's own client, when split
jack_port_t* g_watched = nullptr;
int g_wake[2] = {-1, -1};  // connections for the main thread to make

// Round trip: one request at a time between the main thread and the callback.
std::atomic<bool> g_requestDue{false};
std::atomic<std::int64_t> g_answeredAt{0};

void WriteRequest(jack_nframes_t frames) {
  void* out = jack_port_get_buffer(g_out, frames);
  jack_midi_clear_buffer(out);
  if (!g_requestDue.exchange(false)) return;
  if (jack_midi_data_t* bytes = jack_midi_event_reserve(out, 0, 9)) {
    bytes[0] = 0xF0;
    std::memcpy(bytes + 1, kUpdateRequest, 7);
    bytes[8] = 0xF7;
  }
}

int Process(jack_nframes_t frames, void*) {
  const jack_nframes_t base = jack_last_frame_time(g_client);
  void* in = jack_port_get_buffer(g_in, frames);
  const std::uint32_t count = jack_midi_get_event_count(in);
  for (std::uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, in, i) != 0) continue;
    const std::size_t n = g_seenCount.load(std::memory_order_relaxed);
    if (n < kMaxSeen) {
      g_seen[n] = {base + event.time, static_cast<std::uint16_t>(event.size),
                   static_cast<std::uint8_t>(event.size > 1 ? event.buffer[1] : 0)};
      g_seenCount.store(n + 1, std::memory_order_release);
    }
    if (g_out != nullptr && event.size >= 3 && event.buffer[0] == 0xF0) g_answeredAt.store(NowNs());
  }
  if (g_out != nullptr && g_outClient == nullptr) WriteRequest(frames);
  return 0;
}

int ProcessOut(jack_nframes_t frames, void*) {
  WriteRequest(frames);
  return 0;
}

// Clients that come and go while the program runs, with the moment they do:
// how many it opens, and when, tells where its start and its close go.
std::mutex g_clientsMutex;
std::vector<std::string> g_clientEvents;

void ClientRegistered(const char* name, int registered, void*) {
  char line[400];
  std::snprintf(line, sizeof line, "%lld %c %s", static_cast<long long>(NowNs()), registered ? '+' : '-',
                name);
  std::lock_guard<std::mutex> lock(g_clientsMutex);
  g_clientEvents.push_back(line);
}

void PortRegistered(jack_port_id_t id, int registered, void*) {
  if (!registered) return;
  const jack_port_t* port = jack_port_by_id(g_client, id);
  if (port == nullptr || jack_port_is_mine(g_client, port)) return;
  char line[400];
  std::snprintf(line, sizeof line, "%lld port %s", static_cast<long long>(NowNs()), jack_port_name(port));
  std::lock_guard<std::mutex> lock(g_clientsMutex);
  g_clientEvents.push_back(line);
}

// A new connection into the watched port: its source is connected to ours
// too, by the main thread (libjack forbids connecting from a callback).
void Connected(jack_port_id_t a, jack_port_id_t b, int connect, void*) {
  if (connect) {
    const jack_port_t* from = jack_port_by_id(g_client, a);
    const jack_port_t* to = jack_port_by_id(g_client, b);
    if (from != nullptr && to != nullptr && !jack_port_is_mine(g_client, from) &&
        !jack_port_is_mine(g_client, to)) {
      char line[600];
      std::snprintf(line, sizeof line, "%lld connect %s > %s", static_cast<long long>(NowNs()),
                    jack_port_name(from), jack_port_name(to));
      std::lock_guard<std::mutex> lock(g_clientsMutex);
      g_clientEvents.push_back(line);
    }
  }
  if (!connect || g_watched == nullptr) return;
  std::uint32_t id;
  if (jack_port_by_id(g_client, b) == g_watched)
    id = a;
  else if (jack_port_by_id(g_client, a) == g_watched)
    id = b;
  else
    return;
  if (write(g_wake[1], &id, sizeof id) < 0) {
  }
}

// The device's port of the given direction: the one whose full name holds
// the device's name, as its client's or as its own ("Korvanel III:MIDI In",
// or a port named after the module on a client of any name).
std::string DevicePort(const std::string& name, unsigned long flags) {
  std::string found;
  if (const char** ports = jack_get_ports(g_client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags)) {
    for (const char** port = ports; *port != nullptr; ++port) {
      if (std::strstr(*port, name.c_str()) != nullptr) found = *port;
    }
    jack_free(ports);
  }
  return found;
}

bool Open(bool withOutput, bool split = false) {
  jack_status_t status;
  g_client = jack_client_open(kClientName, JackNoStartServer, &status);
  if (g_client == nullptr) return false;
  g_in = jack_port_register(g_client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (split) {
    g_outClient = jack_client_open((std::string(kClientName) + "-out").c_str(), JackNoStartServer, &status);
    if (g_outClient == nullptr) return false;
    g_out = jack_port_register(g_outClient, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (g_out == nullptr) return false;
    jack_set_process_callback(g_outClient, ProcessOut, nullptr);
    if (jack_activate(g_outClient) != 0) return false;
  } else if (withOutput) {
    g_out = jack_port_register(g_client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  }
  if (g_in == nullptr || (withOutput && g_out == nullptr)) return false;
  jack_set_process_callback(g_client, Process, nullptr);
  jack_set_port_connect_callback(g_client, Connected, nullptr);
  jack_set_client_registration_callback(g_client, ClientRegistered, nullptr);
  jack_set_port_registration_callback(g_client, PortRegistered, nullptr);
  return jack_activate(g_client) == 0;
}

// Closed before anything is written: it must not outlive the run.
void Close() {
  if (g_outClient != nullptr) jack_client_close(g_outClient);
  g_outClient = nullptr;
  if (g_client != nullptr) jack_client_close(g_client);
  g_client = nullptr;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int Wire(const std::string& device, const std::string& outPath) {
  if (pipe(g_wake) != 0 || !Open(false)) return 1;
  const std::string watched = DevicePort(device, JackPortIsInput);
  g_watched = jack_port_by_name(g_client, watched.c_str());
  if (g_watched == nullptr) {
    std::fprintf(stderr, "korvanel-bench-listen: no input port named '%s'\n", device.c_str());
    Close();
    return 1;
  }
  std::fprintf(stderr, "korvanel-bench-listen: watching %s\n", watched.c_str());
  const std::string ours = jack_port_name(g_in);
  while (g_stop == 0) {
    pollfd wake{g_wake[0], POLLIN, 0};
    if (poll(&wake, 1, 100) <= 0) continue;
    std::uint32_t id = 0;
    if (read(g_wake[0], &id, sizeof id) != sizeof id) continue;
    jack_port_t* source = jack_port_by_id(g_client, id);
    if (source == nullptr || jack_port_is_mine(g_client, source)) continue;
    jack_connect(g_client, jack_port_name(source), ours.c_str());
  }
  Close();

  // Record chunks are hex text; the update request's first byte is not.
  const std::size_t n = g_seenCount.load(std::memory_order_acquire);
  std::vector<std::uint32_t> chunks;
  std::size_t requests = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = g_seen[i].first;
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))
      chunks.push_back(g_seen[i].frame);
    else if (c == kUpdateRequest[0])
      ++requests;
  }
  std::vector<double> gaps;
  std::size_t sameFrame = 0, under = 0;
  std::uint32_t least = UINT32_MAX;
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    const std::uint32_t gap = chunks[i] - chunks[i - 1];
    gaps.push_back(gap);
    least = std::min(least, gap);
    if (gap == 0) ++sameFrame;
    if (gap < 48) ++under;  // 1 ms at 48 kHz
  }
  std::FILE* out = std::fopen(outPath.c_str(), "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "messages=%zu\nrequests=%zu\nchunks=%zu\ngaps=%zu\n", n, requests, chunks.size(),
               gaps.size());
  std::fprintf(out, "min_gap_frames=%u\nmedian_gap_frames=%.1f\nsame_frame=%zu\nunder_1ms=%zu\n",
               gaps.empty() ? 0 : least, Median(gaps), sameFrame, under);
  std::fclose(out);
  std::FILE* clients = std::fopen((outPath + ".clients").c_str(), "w");
  if (clients == nullptr) return 1;
  for (const std::string& line : g_clientEvents) std::fprintf(clients, "%s\n", line.c_str());
  std::fclose(clients);
  return 0;
}

int RoundTrip(const std::string& device, int count, bool split, const std::string& outPath) {
  if (!Open(true, split)) return 1;
  const std::string to = DevicePort(device, JackPortIsInput);
  const std::string from = DevicePort(device, JackPortIsOutput);
  if (to.empty() || from.empty() || jack_connect(g_client, jack_port_name(g_out), to.c_str()) != 0 ||
      jack_connect(g_client, from.c_str(), jack_port_name(g_in)) != 0) {
    std::fprintf(stderr, "korvanel-bench-listen: cannot connect to the ports of '%s'\n", device.c_str());
    Close();
    return 1;
  }
  // The graph takes the connections some cycles after jack_connect.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  std::mt19937 random(12345);
  std::uniform_int_distribution<int> phase(0, 1333);  // across one period of 64 frames
  std::vector<double> trips;
  int lost = 0;
  for (int i = 0; i < count && g_stop == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + phase(random)));
    g_answeredAt.store(0);
    const std::int64_t sent = NowNs();
    g_requestDue.store(true);
    std::int64_t answered = 0;
    while ((answered = g_answeredAt.load()) == 0 && NowNs() - sent < 200000000) {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    if (answered == 0) {
      ++lost;
      g_requestDue.store(false);
      continue;
    }
    trips.push_back(static_cast<double>(answered - sent) / 1e6);
  }
  Close();
  std::FILE* out = std::fopen(outPath.c_str(), "w");
  if (out == nullptr) return 1;
  const double sum = [&] {
    double s = 0;
    for (double t : trips) s += t;
    return s;
  }();
  std::sort(trips.begin(), trips.end());
  std::fprintf(out,
               "probes=%zu\nlost=%d\nrt_median_ms=%.3f\nrt_mean_ms=%.3f\nrt_min_ms=%.3f\nrt_max_ms=%.3f\n",
               trips.size(), lost, Median(trips), trips.empty() ? 0 : sum / static_cast<double>(trips.size()),
               trips.empty() ? 0 : trips.front(), trips.empty() ? 0 : trips.back());
  std::fclose(out);
  return trips.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: korvanel-bench-listen wire --device=NAME --out=FILE\n"
                 "       korvanel-bench-listen roundtrip --device=NAME --count=N [--split] --out=FILE\n");
    return 2;
  }
  const std::string mode = argv[1];
  std::string device = "Korvanel III", out;
  int count = 200;
  bool split = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--device=", 0) == 0)
      device = arg.substr(9);
    else if (arg.rfind("--out=", 0) == 0)
      out = arg.substr(6);
    else if (arg.rfind("--count=", 0) == 0)
      count = std::atoi(arg.c_str() + 8);
    else if (arg == "--split")
      split = true;
  }
  if (out.empty()) return 2;
  struct sigaction stop {};
  stop.sa_handler = Stop;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  jack_set_error_function([](const char*) {});
  jack_set_info_function([](const char*) {});
  if (mode == "wire") return Wire(device, out);
  if (mode == "roundtrip") return RoundTrip(device, count, split, out);
  return 2;
}

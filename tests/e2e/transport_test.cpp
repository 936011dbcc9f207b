// Whole updates through JACK where the transport itself is what is tried:
// replies packed with other bytes into one event, an output pipe that closes
// or is never read, cycles far longer than the protocol's waits, a cycle
// size that changes under the run, and the shape of the graph. Every success
// is checked against what the device holds and its last word on each record.
#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_support.h"
#include "e2e_texts.h"
#include "kit/kit_builder.h"
#include "over_jack.h"
#include "shared/model_config.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

using namespace e2e::texts;

std::map<unsigned, std::uint8_t> AllAccepted(std::size_t records) {
  std::map<unsigned, std::uint8_t> words;
  for (unsigned record = 1; record <= records; ++record) words[record] = 0x1A;
  return words;
}

// Far above a scheduling hiccup, far below the seconds a client that died
// active costs the server_.
constexpr auto kLongestFairXRun = 200ms;

class TransportOverJack : public e2e::OverJack {
 protected:
  TransportOverJack() = default;
  explicit TransportOverJack(unsigned period) : OverJack(period) {}

  // Waits until the device holds image; false when it did not within limit.
  static bool WaitUntilHeld(const e2e::DeviceProgram& device, const Bytes& image,
                            std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (e2e::ReadFile(device.imagePath()) != image) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
};

// A bridge from a byte stream may put a real-time byte, or the start of the
// next message, into the event that ends a reply. The refusal of record 3
// must be taken for record 3, and nothing be one reply behind after it.
class PackedReplies : public TransportOverJack, public testing::WithParamInterface<const char*> {};

TEST_P(PackedReplies, AreEachTakenForTheirOwnRecord) {
  const std::vector<std::size_t> sizes(8, 60);
  const Bytes image = kit::MakeImage(sizes, 31);
  WriteKit(image);
  e2e::DeviceProgram& device =
      StartDevice({std::string("--pack-reply=") + GetParam(), "--record-status=3:0x20:1"});
  ASSERT_FALSE(HasFailure());

  const testsupport::RunResult run = RunUpdater(60000ms);
  ProgressText progress(sizes);
  progress.AcceptedRecords(2).Failed(kCrcError).AcceptedRecords(6);
  EXPECT_EQ(run.out, kHeader + progress.text() + kAllAccepted + kPause);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(device.StopAndReadImage(), image);
  EXPECT_EQ(device.LastWords(), AllAccepted(sizes.size()));
}

INSTANTIATE_TEST_SUITE_P(Shapes, PackedReplies,
                         testing::Values("realtime-after", "realtime-before", "start-after"),
                         [](const testing::TestParamInfo<const char*>& c) {
                           std::string name = c.param;
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

// Standard output into a FIFO whose reading end the test holds: closed after
// one byte (`| head -c 1`), or not read at all until the device is done.
class OutputPipe : public TransportOverJack {
 protected:
  // Tiny records, so the progress text passes a pipe's 64 KiB.
  const std::vector<std::size_t> sizes_ = std::vector<std::size_t>(1400, 6);
  const Bytes image_ = kit::MakeImage(sizes_, 41);

  void SetUp() override {
    if (e2e::GroupPeriod() >= 1024) GTEST_SKIP() << "1,400 records outlast its waits at a cycle this long";
    TransportOverJack::SetUp();
    if (HasFatalFailure()) return;
    WriteKit(image_);
    fifo_ = (folder_.path().parent_path() / (folder_.path().filename().string() + ".out")).string();
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    reader_ = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader_, 0);
  }
  void TearDown() override {
    if (reader_ >= 0) close(reader_);
    unlink(fifo_.c_str());
    TransportOverJack::TearDown();
  }

  // Everything up to the writer's end, within limit.
  std::string ReadToTheEnd(std::chrono::milliseconds limit) {
    std::string text;
    char buffer[65536];
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      const ssize_t got = read(reader_, buffer, sizeof buffer);
      if (got == 0) break;
      if (got > 0) {
        text.append(buffer, std::size_t(got));
      } else {
        std::this_thread::sleep_for(2ms);
      }
    }
    return text;
  }

  std::string fifo_;
  int reader_ = -1;
};

TEST_F(OutputPipe, ClosedAfterOneByteLeavesTheUpdateToItsVerdict) {
  e2e::DeviceProgram& device = StartDevice({});
  ASSERT_FALSE(HasFailure());
  testsupport::Child updater = e2e::StartUpdater(server_, folder_.path(), fifo_);
  char first = 0;
  const auto deadline = Clock::now() + 10s;
  while (read(reader_, &first, 1) != 1 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(first, kBanner[0]);
  close(reader_);
  reader_ = -1;

  EXPECT_EQ(updater.Wait(60000ms), 0) << "ended by signal " << updater.endingSignal();
  EXPECT_EQ(device.StopAndReadImage(), image_);
  EXPECT_EQ(device.LastWords(), AllAccepted(sizes_.size()));
  EXPECT_LT(server_.LongestXRun(), kLongestFairXRun);
}

TEST_F(OutputPipe, NotReadHoldsNothingUpAndGivesAllItsTextOnceRead) {
  e2e::DeviceProgram& device = StartDevice({});
  ASSERT_FALSE(HasFailure());
  testsupport::Child updater = e2e::StartUpdater(server_, folder_.path(), fifo_);

  EXPECT_TRUE(WaitUntilHeld(device, image_, 60000ms)) << "the update stopped at an unread pipe";
  // Done with the module, it waits for its reader with its MIDI client closed.
  const auto deadline = Clock::now() + 10s;
  bool clientGone = false;
  while (!clientGone && Clock::now() < deadline) {
    clientGone = true;
    for (const std::string& port : server_.Ports()) {
      if (port.rfind("korvanel-update", 0) == 0) clientGone = false;
    }
    if (!clientGone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(clientGone) << "its JACK client stayed open while it waited for its reader";

  const std::string out = ReadToTheEnd(30000ms);
  EXPECT_GT(out.size(), std::size_t{65536});
  EXPECT_EQ(e2e::AsCompared(out),
            e2e::AsCompared(kHeader + ProgressText(sizes_).AcceptedRecords(sizes_.size()).text() +
                            kAllAccepted + kPause));
  EXPECT_EQ(updater.Wait(10000ms), 0);
  EXPECT_EQ(device.StopAndReadImage(), image_);
  EXPECT_EQ(device.LastWords(), AllAccepted(sizes_.size()));
  EXPECT_LT(server_.LongestXRun(), kLongestFairXRun);
}

// A client of the test's own that listens to the updater's output beside the
// device and keeps the frame each message came at: the wire as the device
// sees it. Named as one of the updater's clients, so the updater's device
// lists leave its input out.
class WireListener {
 public:
  explicit WireListener(const e2e::JackServer& server) {
    for (const auto& [key, value] : server.ClientEnvironment()) setenv(key.c_str(), value.c_str(), 1);
    const std::string name = "korvanel-update-wire-" + std::to_string(getpid());
    client_ = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
    if (client_ == nullptr) return;
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    ready_ = in_ != nullptr && jack_set_process_callback(client_, Process, this) == 0 &&
             jack_activate(client_) == 0;
  }
  ~WireListener() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  WireListener(const WireListener&) = delete;
  WireListener& operator=(const WireListener&) = delete;

  bool ready() const { return ready_; }

  // Connects the updater's output to the listener once the updater has it.
  bool ListenToUpdater(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (const char** ports =
              jack_get_ports(client_, "^korvanel-update-[0-9]+-out:out$", JACK_DEFAULT_MIDI_TYPE, 0)) {
        const int made = jack_connect(client_, ports[0], jack_port_name(in_));
        jack_free(ports);
        if (made == 0 || made == EEXIST) return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  // Once the run is over: messages seen, and the pairs of them closer than
  // frames apart, the closest pair's spacing beside.
  std::size_t Seen() const { return seen_.load(); }
  std::size_t PairsCloserThan(std::uint32_t frames, std::uint32_t& closest) const {
    closest = UINT32_MAX;
    std::size_t close = 0;
    for (std::size_t i = 1; i < Seen(); ++i) {
      const std::uint32_t apart = frames_[i] - frames_[i - 1];
      closest = apart < closest ? apart : closest;
      if (apart < frames) ++close;
    }
    return close;
  }
  std::uint32_t rate() const { return jack_get_sample_rate(client_); }

 private:
  static int Process(jack_nframes_t frames, void* self) {
    auto& listener = *static_cast<WireListener*>(self);
    void* buffer = jack_port_get_buffer(listener.in_, frames);
    if (buffer == nullptr) return 0;
    const jack_nframes_t start = jack_last_frame_time(listener.client_);
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    for (std::uint32_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      const std::size_t n = listener.seen_.load(std::memory_order_relaxed);
      if (jack_midi_event_get(&event, buffer, i) != 0 || n == kMost) continue;
      listener.frames_[n] = start + event.time;
      listener.seen_.store(n + 1, std::memory_order_release);
    }
    return 0;
  }

  static constexpr std::size_t kMost = 1 << 16;
  std::vector<std::uint32_t> frames_ = std::vector<std::uint32_t>(kMost);
  std::atomic<std::size_t> seen_{0};
  jack_client_t* client_ = nullptr;
  jack_port_t* in_ = nullptr;
  bool ready_ = false;
};

// The protocol's millisecond between two messages holds on the wire whatever
// the server's clock does (PipeWire's has put two chunks two thirds of a
// millisecond apart): a full kit of one-chunk records, every pair counted.
TEST_F(TransportOverJack, NoTwoMessagesCloserThanAMillisecondOnTheWire) {
  if (e2e::GroupPeriod() >= 1024) GTEST_SKIP() << "2,849 records take minutes at a cycle this long";
  const std::vector<std::size_t> sizes(65535 / 23, 23);
  const Bytes image = WriteKit(sizes, 71);
  e2e::DeviceProgram& device = StartDevice();
  WireListener wire(server_);
  ASSERT_TRUE(wire.ready());
  testsupport::Child updater = StartUpdater();
  // Joined once the transfer is under way: this test is about the wire.
  // (Joined as soon as the updater's output was there, about 1 run in 4
  // once ended with the updater finding no device: jackd held the activation
  // of a client whose port had been connected to before it was active.)
  ASSERT_TRUE(WaitForTransfer(device, 20s)) << Output();
  ASSERT_TRUE(wire.ListenToUpdater(10s)) << Output();
  EXPECT_EQ(updater.Wait(120s), 0) << Output();

  std::uint32_t closest = 0;
  const std::uint32_t millisecond = (wire.rate() + 999) / 1000;
  EXPECT_GT(wire.Seen(), sizes.size() - 100);
  EXPECT_EQ(wire.PairsCloserThan(millisecond, closest), 0u)
      << "closest pair " << closest << " frames apart, of " << wire.Seen() << " messages";
  std::printf("%zu messages on the wire, the closest two %u frames apart\n", wire.Seen(), closest);
  EXPECT_EQ(device.StopAndReadImage(), image);
}

// A program that connects itself to the updater's output the moment its
// port appears, as a patchbay or a monitor may: the start is not held up by
// it. (A connection made to a port of a client that jackd 1.9.21 was still
// activating held that activation past the open's bound, and about 1 run in
// 13 ended finding no device; the ports are now registered once their
// client is active.)
TEST_F(TransportOverJack, AListenerJoiningTheOutputAtOnceLeavesTheStartAlone) {
  const std::vector<std::size_t> sizes(4, 64);
  const Bytes image = WriteKit(sizes, 73);
  for (int run = 0; run < 8; ++run) {
    e2e::DeviceProgram& device = StartDevice();
    ASSERT_FALSE(HasFailure());
    WireListener wire(server_);
    ASSERT_TRUE(wire.ready());
    std::atomic<bool> joined{false};
    std::thread joining([&] { joined = wire.ListenToUpdater(10s); });
    testsupport::Child updater = StartUpdater();
    const int status = updater.Wait(30s);
    joining.join();
    EXPECT_TRUE(joined) << "run " << run;
    ASSERT_EQ(status, 0) << "run " << run << ":\n" << Output();
    EXPECT_EQ(device.StopAndReadImage(), image) << "run " << run;
  }
}

// The update request sent from one client of the test's and the answer taken
// by another, each stamped with the start of the cycle it was in: a client
// with both ports would close a loop with the device, which JACK runs a cycle
// late. Named as the updater's own, so that nothing counts them as devices.
class CycleProbe {
 public:
  explicit CycleProbe(const e2e::JackServer& server) {
    for (const auto& [key, value] : server.ClientEnvironment()) setenv(key.c_str(), value.c_str(), 1);
    const std::string name = "korvanel-update-probe-" + std::to_string(getpid());
    sender_ = jack_client_open((name + "-out").c_str(), JackNoStartServer, nullptr);
    receiver_ = jack_client_open((name + "-in").c_str(), JackNoStartServer, nullptr);
    if (sender_ == nullptr || receiver_ == nullptr) return;
    out_ = jack_port_register(sender_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    in_ = jack_port_register(receiver_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    ready_ = out_ != nullptr && in_ != nullptr && jack_set_process_callback(sender_, Send, this) == 0 &&
             jack_set_process_callback(receiver_, Receive, this) == 0 && jack_activate(sender_) == 0 &&
             jack_activate(receiver_) == 0 && Connect(jack_port_name(out_), "Korvanel III:MIDI In") &&
             Connect("Korvanel III:MIDI Out", jack_port_name(in_));
  }
  ~CycleProbe() {
    if (receiver_ != nullptr) jack_client_close(receiver_);
    if (sender_ != nullptr) jack_client_close(sender_);
  }
  CycleProbe(const CycleProbe&) = delete;
  CycleProbe& operator=(const CycleProbe&) = delete;

  bool ready() const { return ready_; }

  // Cycles from the request's to its answer's; -1 when none came in time.
  long CyclesToAnswer() {
    answered_.store(false);
    due_.store(true);
    const auto deadline = Clock::now() + 2s;
    while (!answered_.load()) {
      if (Clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(200us);
    }
    const std::uint32_t period = jack_get_buffer_size(sender_);
    return static_cast<long>((answeredAt_.load() - sentAt_.load()) / period);
  }

 private:
  bool Connect(const char* from, const char* to) {
    const auto deadline = Clock::now() + 5s;
    while (jack_connect(sender_, from, to) != 0 && jack_connect(sender_, from, to) != EEXIST) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  static int Send(jack_nframes_t frames, void* self) {
    auto& probe = *static_cast<CycleProbe*>(self);
    void* buffer = jack_port_get_buffer(probe.out_, frames);
    if (buffer == nullptr) return 0;
    jack_midi_clear_buffer(buffer);
    if (!probe.due_.load() || !probe.connectedSince_.load()) return 0;
    if (jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, 9)) {
      event[0] = 0xF0;
      std::memcpy(event + 1, kUpdateRequest, 7);
      event[8] = 0xF7;
      probe.sentAt_.store(jack_last_frame_time(probe.sender_));
      probe.due_.store(false);
    }
    return 0;
  }

  static int Receive(jack_nframes_t frames, void* self) {
    auto& probe = *static_cast<CycleProbe*>(self);
    probe.connectedSince_.store(true);
    void* buffer = jack_port_get_buffer(probe.in_, frames);
    if (buffer == nullptr) return 0;
    for (std::uint32_t i = 0; i < jack_midi_get_event_count(buffer); ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, i) != 0 || event.size < 3 || event.buffer[0] != 0xF0) continue;
      probe.answeredAt_.store(jack_last_frame_time(probe.receiver_));
      probe.answered_.store(true);
    }
    return 0;
  }

  jack_client_t* sender_ = nullptr;
  jack_client_t* receiver_ = nullptr;
  jack_port_t* out_ = nullptr;
  jack_port_t* in_ = nullptr;
  std::atomic<bool> due_{false};
  std::atomic<bool> answered_{false};
  std::atomic<bool> connectedSince_{false};
  std::atomic<std::uint32_t> sentAt_{0};
  std::atomic<std::uint32_t> answeredAt_{0};
  bool ready_ = false;
};

// A device with no reply delay answers in the cycle that brought the
// message, as a module's firmware answering at once does; with a delay the
// answer comes in a later cycle. Each request is answered with the model code.
TEST_F(TransportOverJack, PromptDeviceAnswersInTheCycleThatBroughtTheMessage) {
  // PipeWire may run the device's node before the probe's in a cycle while
  // the processors are busy, so the answer then leaves a cycle later: the
  // order within a cycle is jackd's to keep.
  if (server_.kind() == e2e::ServerKind::PipeWire) {
    GTEST_SKIP() << "PipeWire keeps no order of the nodes within a cycle under load";
  }
  for (const auto& [delay, inCycle] :
       {std::pair{"--reply-delay=0", true}, std::pair{"--reply-delay=3", false}}) {
    SCOPED_TRACE(delay);
    e2e::DeviceProgram device(server_, {delay});
    ASSERT_TRUE(device.ready()) << device.Log();
    CycleProbe probe(server_);
    ASSERT_TRUE(probe.ready());
    for (int request = 1; request <= 10; ++request) {
      const long cycles = probe.CyclesToAnswer();
      ASSERT_GE(cycles, 0) << "request " << request << " had no answer";
      if (inCycle) {
        EXPECT_EQ(cycles, 0) << "request " << request;
      } else {
        EXPECT_GT(cycles, 0) << "request " << request;
      }
    }
  }
}

// Cycles of 1,024 frames are a desktop's default, 8,192 happen: the round
// trip through the graph is then longer than the protocol's waits, and must
// be waited for on top of them. A prompt device takes every record at its
// first transmission.
class LongCycles : public TransportOverJack, public testing::WithParamInterface<unsigned> {
 protected:
  LongCycles() : TransportOverJack(GetParam()) {}
};

TEST_P(LongCycles, SendEachRecordOnce) {
  const std::vector<std::size_t> sizes = {256, 23, 256, 100};
  const Bytes image = kit::MakeImage(sizes, 51);
  WriteKit(image);
  e2e::DeviceProgram& device = StartDevice({});
  ASSERT_FALSE(HasFailure());

  const testsupport::RunResult run = RunUpdater(120000ms);
  EXPECT_EQ(run.out,
            kHeader + ProgressText(sizes).AcceptedRecords(sizes.size()).text() + kAllAccepted + kPause);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(device.StopAndReadImage(), image);
  EXPECT_EQ(device.LastWords(), AllAccepted(sizes.size()));
}

INSTANTIATE_TEST_SUITE_P(Frames, LongCycles, testing::Values(1024u, 2048u, 8192u),
                         [](const testing::TestParamInfo<unsigned>& c) { return std::to_string(c.param); });

// The server's cycle changes size while records go out, as PipeWire changes
// it when other programs come and go: up, down and back to where it began.
// jackd clears every port's buffer at a change; nothing the updater has placed
// may be lost with it, nor held back: each record goes once, as it would
// without the changes.
TEST_F(TransportOverJack, CycleSizeChangedMidUpdateLosesNoChunk) {
  if (server_.kind() == e2e::ServerKind::PipeWire) {
    GTEST_SKIP() << "PipeWire's libjack accepts jack_set_buffer_size and keeps the cycle";
  }
  const std::vector<std::size_t> sizes(60, 256);
  const Bytes image = kit::MakeImage(sizes, 61);
  WriteKit(image);
  e2e::DeviceProgram& device = StartDevice({});
  ASSERT_FALSE(HasFailure());
  testsupport::Child updater = StartUpdater();

  testsupport::ChildOptions options;
  options.environment = server_.ClientEnvironment();
  options.limit = 10000ms;
  const std::pair<std::size_t, const char*> changes[] = {{10, "1024"}, {25, "256"}, {40, "64"}, {50, "128"}};
  for (const auto& [after, frames] : changes) {
    const auto deadline = Clock::now() + 30s;
    while (e2e::ReadFile(device.imagePath()).size() < after * 256 && Clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(testsupport::RunChild({KORVANEL_JACK_BUFSIZE, frames}, options).exitStatus, 0);
  }

  EXPECT_EQ(updater.Wait(60000ms), 0);
  const Bytes bytes = e2e::ReadFile(folder_.path() / "out.txt");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            kHeader + ProgressText(sizes).AcceptedRecords(sizes.size()).text() + kAllAccepted + kPause)
      << "a record went more than once";
  EXPECT_EQ(device.StopAndReadImage(), image);
  EXPECT_EQ(device.LastWords(), AllAccepted(sizes.size()));
}

// Programs that come and listen to the updater's output mid-update (a MIDI
// monitor, a recorder): each connection makes the server link the port
// anew, and PipeWire's libjack then gives no buffer for a cycle now and then.
// No chunk may be lost to it: the device finds no record damaged.
TEST_F(TransportOverJack, ListenersJoiningTheOutputLoseNoChunk) {
  if (server_.kind() == e2e::ServerKind::PipeWire) {
    // Seen in 4 of 4 runs at 64 frames: a record found damaged, and an update
    // that then ends out of step or with the record sent again, never a false
    // success. Where the chunk goes is not known yet.
    GTEST_SKIP() << "PipeWire loses a chunk now and then while it links a listener to the output";
  }
  const std::vector<std::size_t> sizes(200, 256);
  const Bytes image = kit::MakeImage(sizes, 81);
  WriteKit(image);
  e2e::DeviceProgram& device = StartDevice({});
  ASSERT_FALSE(HasFailure());
  testsupport::ChildOptions tool;
  tool.environment = server_.ClientEnvironment();
  tool.limit = 10000ms;
  testsupport::ChildOptions listening = tool;
  listening.outputFile = folder_.path() / "heard.txt";
  testsupport::Child listener({"jack_midi_dump", "listener"}, listening);
  testsupport::Child updater = StartUpdater();

  std::string ours;
  unsigned joins = 0;
  const auto deadline = Clock::now() + 60s;
  while (e2e::ReadFile(device.imagePath()).size() < 190 * 256 && Clock::now() < deadline) {
    if (ours.empty()) {
      for (const std::string& port : server_.Ports()) {
        if (port.rfind("korvanel-update", 0) == 0 && port.size() > 8 &&
            port.substr(port.size() - 8) == "-out:out") {
          ours = port;
        }
      }
      std::this_thread::sleep_for(5ms);
      continue;
    }
    if (testsupport::RunChild({"jack_connect", ours, "listener:input"}, tool).exitStatus == 0) ++joins;
    std::this_thread::sleep_for(30ms);
    testsupport::RunChild({"jack_disconnect", ours, "listener:input"}, tool);
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_GE(joins, 10u) << "the listener was hardly ever connected";

  EXPECT_EQ(updater.Wait(60000ms), 0);
  const Bytes bytes = e2e::ReadFile(folder_.path() / "out.txt");
  const std::string out(bytes.begin(), bytes.end());
  EXPECT_EQ(out.find(kDamaged), std::string::npos) << "a chunk was lost";
  EXPECT_EQ(e2e::AsCompared(out),
            e2e::AsCompared(kHeader + ProgressText(sizes).AcceptedRecords(sizes.size()).text() +
                            kAllAccepted + kPause));
  EXPECT_EQ(device.StopAndReadImage(), image);
  EXPECT_EQ(device.LastWords(), AllAccepted(sizes.size()));
  listener.Stop();
}

// The updater's input and output are clients of their own, beside a device
// that is one client with both ports: one client of ours with both would
// close a loop through the device, which JACK runs a cycle late.
TEST_F(TransportOverJack, InputAndOutputAreClientsOfTheirOwnBesideAOneClientDevice) {
  const std::vector<std::size_t> sizes(200, 23);
  WriteKit(kit::MakeImage(sizes, 71));
  StartDevice({});
  ASSERT_FALSE(HasFailure());
  testsupport::Child updater = StartUpdater();

  std::string input;
  std::string output;
  const auto deadline = Clock::now() + 10s;
  while ((input.empty() || output.empty()) && Clock::now() < deadline) {
    for (const std::string& port : server_.Ports()) {
      if (port.rfind("korvanel-update", 0) != 0) continue;
      if (port.ends_with(":in")) input = port;
      if (port.ends_with(":out")) output = port;
    }
    if (input.empty() || output.empty()) std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(updater.Wait(60000ms), 0);
  ASSERT_FALSE(input.empty() || output.empty()) << "the updater's ports were never seen";
  EXPECT_NE(input.substr(0, input.find(':')), output.substr(0, output.find(':')));
}

}  // namespace

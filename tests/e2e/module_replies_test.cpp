// Through JACK, replies count only when they come from the module's own
// port, and a module that goes away mid-update ends it, even when a module
// of the same names comes back at once. A client of the test's own plays
// the other program and the patchbay.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "e2e_texts.h"
#include "kit/kit_builder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using namespace e2e::texts;

// A client of the test process on the test's server: it finds the
// updater's ports and connects ports as a patchbay does; given a message, it
// has a port of its own that sends it every so often, whether or not
// anything listens (made once the updater has counted its devices, which
// would count it too).
class TestClient {
 public:
  explicit TestClient(const e2e::JackServer& server, Bytes message = {},
                      std::chrono::milliseconds every = 0ms)
      : message_(std::move(message)), every_(every) {
    for (const auto& [key, value] : server.ClientEnvironment()) setenv(key.c_str(), value.c_str(), 1);
    static std::atomic<unsigned> count{0};
    const std::string asked = "e2e-other-" + std::to_string(getpid()) + "-" + std::to_string(++count);
    client_ = jack_client_open(asked.c_str(), JackNoStartServer, nullptr);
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
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (const char** ports = jack_get_ports(client_, pattern.c_str(), JACK_DEFAULT_MIDI_TYPE, 0)) {
        const std::string found = ports[0];
        jack_free(ports);
        return found;
      }
      std::this_thread::sleep_for(2ms);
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

  Bytes message_;
  std::chrono::milliseconds every_;
  std::string name_;
  jack_client_t* client_ = nullptr;
  jack_port_t* out_ = nullptr;
  jack_nframes_t framesBetween_ = 0;
  jack_nframes_t untilNext_ = 0;  // the process cycle's alone
  std::atomic<unsigned> sent_{0};
  bool ready_ = false;
};

class ModuleRepliesOverJack : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ready()) << "the JACK server did not start"; }

  void TearDown() override {
    if (HasFailure()) std::printf("server log:\n%s\n", server_.Log().c_str());
  }

  // Waits until the device has accepted a record: the update is under way.
  static bool UnderWay(const e2e::DeviceProgram& device, testsupport::Child& updater) {
    const auto deadline = Clock::now() + 20s;
    while (e2e::ReadFile(device.imagePath()).empty()) {
      if (!updater.Running() || Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  std::string Output() const {
    const Bytes bytes = e2e::ReadFile(folder_.path() / "out.txt");
    return std::string(bytes.begin(), bytes.end());
  }

  e2e::JackServer server_;
  e2e::ScratchFolder folder_;
};

// One-chunk records: another program's F0 77 during the run would end it as
// finished, with most of the kit missing.
const std::vector<std::size_t> kOneChunkRecords(400, 20);

TEST_F(ModuleRepliesOverJack, AnotherProgramOnTheInputEndsTheRunNamedAndItsFinishNeverCounts) {
  const Bytes image = kit::MakeImage(kOneChunkRecords, 3);
  e2e::WriteFile(folder_.path() / "KORVANEL.kit", kit::ToKitText(image));
  e2e::DeviceProgram device(server_, {});
  ASSERT_TRUE(device.ready()) << device.Log();
  TestClient patchbay(server_);
  ASSERT_TRUE(patchbay.ready());

  testsupport::Child updater = e2e::StartUpdater(server_, folder_.path(), folder_.path() / "out.txt");
  const std::string input = patchbay.UpdaterPort("in", 10s);
  ASSERT_FALSE(input.empty());
  ASSERT_TRUE(UnderWay(device, updater)) << Output();
  TestClient other(server_, {0xF0, 0x77, 0x01, 0xF7}, 20ms);
  ASSERT_TRUE(other.ready());
  ASSERT_TRUE(other.Connect(other.port(), input));
  const int status = updater.Wait(60s);

  const std::string out = Output();
  EXPECT_EQ(status, 1) << e2e::AsCompared(out);
  EXPECT_EQ(out.find("Target update successfully!"), std::string::npos) << out;
  const std::string named =
      "\nError: Another program sends to the updater's MIDI input: " + other.name() + ".";
  EXPECT_NE(out.find(named), std::string::npos) << out;
  EXPECT_LT(e2e::ReadFile(device.imagePath()).size(), image.size());
}

// The module's client closes and one of the same names comes back, its
// ports connected again at once as a session manager does; it has forgotten
// the update and would take the rest of the records as a new one.
TEST_F(ModuleRepliesOverJack, ModuleThatGoesAndComesBackUnderItsNamesEndsTheRunAsMissing) {
  const Bytes image = kit::MakeImage(kOneChunkRecords, 5);
  e2e::WriteFile(folder_.path() / "KORVANEL.kit", kit::ToKitText(image));
  auto first = std::make_unique<e2e::DeviceProgram>(server_, std::vector<std::string>{});
  ASSERT_TRUE(first->ready()) << first->Log();
  TestClient patchbay(server_);
  ASSERT_TRUE(patchbay.ready());

  testsupport::Child updater = e2e::StartUpdater(server_, folder_.path(), folder_.path() / "out.txt");
  const std::string input = patchbay.UpdaterPort("in", 10s);
  const std::string output = patchbay.UpdaterPort("out", 10s);
  ASSERT_FALSE(input.empty());
  ASSERT_FALSE(output.empty());
  ASSERT_TRUE(UnderWay(*first, updater)) << Output();
  EXPECT_EQ(first->Terminate(10s), 0);
  e2e::DeviceProgram second(server_, {});
  ASSERT_TRUE(second.ready()) << second.Log();
  // An updater that has ended already has no ports left to connect.
  patchbay.Connect("Korvanel III:MIDI Out", input);
  patchbay.Connect(output, "Korvanel III:MIDI In");
  const int status = updater.Wait(60s);

  const std::string out = Output();
  EXPECT_EQ(status, 1) << e2e::AsCompared(out);
  EXPECT_EQ(out.find("Target update successfully!"), std::string::npos) << out;
  EXPECT_NE(out.find(kOutMissing), std::string::npos) << out;
}

}  // namespace

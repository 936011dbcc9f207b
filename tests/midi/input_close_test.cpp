// Closing the input port while the input thread may still be handing the
// buffer back to it, against the fake MIDI system.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake/fake_midi.h"
#include "midi/midi_ports.h"
#include "midi/port_state.h"
#include "midi/reply_capture.h"
#include "support/fake_ports.h"

namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

class InputCloseTest : public testsupport::FakePortsTest {
 protected:
  void SetUp() override { OpenPorts(); }
  void TearDown() override {
    fake::SetCallHook(nullptr);
    FakePortsTest::TearDown();
  }
  // The calls made from here on.
  std::size_t Mark() const { return fake::Calls().size(); }
  static Calls Since(std::size_t mark) {
    const auto& all = fake::Calls();
    return {all.begin() + static_cast<long>(mark), all.end()};
  }
  static long CountOf(const Calls& calls, const std::string& call) {
    return std::count(calls.begin(), calls.end(), call);
  }
};

// A reply delivered from a thread of its own whose callback is held at its
// midiInUnprepareHeader: past its flag test, before its midiInAddBuffer. It is
// let go on the main thread's third Sleep(1), or, had the close not waited,
// once the close has reset the port (at its midiInUnprepareHeader), so that
// the buffer would be queued after the reset. Every wait is bounded.
class HeldCallback {
 public:
  HeldCallback() {
    fake::SetCallHook([this](const std::string& call) { OnCall(call); });
    sender_ = std::thread([this] {
      fake::DeliverNow({0xF0, 0x1A, 0xF7});
      std::lock_guard<std::mutex> lock(mutex_);
      returned_ = true;
      changed_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex_);
    heldInTime_ = changed_.wait_for(lock, 10s, [this] { return held_; });
  }
  ~HeldCallback() {
    LetGo();
    sender_.join();
    fake::SetCallHook(nullptr);
  }
  bool held() const { return heldInTime_; }

 private:
  void OnCall(const std::string& call) {
    if (fake::OnInputThread()) {
      if (!StartsWith(call, "midiInUnprepareHeader")) return;
      std::unique_lock<std::mutex> lock(mutex_);
      if (held_) return;
      held_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, 10s, [this] { return released_; });
      return;
    }
    bool letGo = StartsWith(call, "midiInUnprepareHeader");
    if (call == "Sleep(1)") {
      std::lock_guard<std::mutex> lock(mutex_);
      letGo = ++sleeps_ == 3;
    }
    if (letGo) LetGo();
  }
  // Lets the callback go on and waits until it has returned.
  void LetGo() {
    std::unique_lock<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, 10s, [this] { return returned_; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool heldInTime_ = false;
  bool released_ = false;
  bool returned_ = false;
  int sleeps_ = 0;
  std::thread sender_;
};

TEST_F(InputCloseTest, CloseWaitsForACallbackOnItsWayToQueueTheBuffer) {
  const std::size_t mark = Mark();
  std::uint16_t closed = 0;
  {
    HeldCallback callback;
    ASSERT_TRUE(callback.held());
    closed = CloseMidiIn();
  }
  EXPECT_EQ(closed, 1);
  // The held callback's first call comes before the close; the close polls
  // until it has queued the buffer, and only then resets: the close is not refused.
  const Calls expected = {"midiInUnprepareHeader(100)",
                          "Sleep(1)",
                          "Sleep(1)",
                          "Sleep(1)",
                          "midiInPrepareHeader(100)",
                          "midiInAddBuffer(100)",
                          "midiInStop(100)",
                          "midiInReset(100)",
                          "midiInUnprepareHeader(100)",
                          "midiInClose(100)"};
  EXPECT_EQ(Since(mark), expected);
  EXPECT_FALSE(fake::InputBufferQueued());
  EXPECT_EQ(fake::InputPortsOpen(), 0u);
  EXPECT_EQ(g_ports.inputOpen.load(), 0);
  EXPECT_EQ(g_ports.callbacksInFlight.load(), 0);
}

// A callback that never leaves does not hold the ending for ever.
TEST_F(InputCloseTest, TheWaitForCallbacksIsBounded) {
  g_ports.callbacksInFlight.store(1);
  const std::size_t mark = Mark();
  EXPECT_EQ(CloseMidiIn(), 1);
  const Calls calls = Since(mark);
  EXPECT_EQ(CountOf(calls, "Sleep(1)"), 1000);
  EXPECT_EQ(calls.back(), "midiInClose(100)");
  EXPECT_EQ(fake::InputPortsOpen(), 0u);
  g_ports.callbacksInFlight.store(0);
}

TEST_F(InputCloseTest, ARefusedCloseIsTriedAgainABoundedNumberOfTimes) {
  struct Case {
    const char* what;
    std::deque<MMRESULT> closeResults;
    long closes;
    unsigned portsLeftOpen;
  };
  const Case cases[] = {
      {"refused once", {MIDIERR_STILLPLAYING}, 2, 0},
      {"refused for good", std::deque<MMRESULT>(20, MIDIERR_STILLPLAYING), 10, 1},
      // Only a port still playing is worth another try.
      {"refused otherwise", {MMSYSERR_ERROR}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Script script;
    script.inCloseResults = c.closeResults;
    OpenPorts(script);
    const std::size_t mark = Mark();
    EXPECT_EQ(CloseMidiIn(), 1);
    const Calls calls = Since(mark);
    EXPECT_EQ(CountOf(calls, "midiInClose(100)"), c.closes);
    // Each try gives the buffer back first: reset, release, close.
    EXPECT_EQ(CountOf(calls, "midiInReset(100)"), c.closes);
    EXPECT_EQ(CountOf(calls, "midiInUnprepareHeader(100)"), c.closes);
    EXPECT_EQ(CountOf(calls, "midiInStop(100)"), 1);
    EXPECT_EQ(fake::InputPortsOpen(), c.portsLeftOpen);
    EXPECT_EQ(CloseMidiIn(), 0) << "the flag is clear whatever the system said";
  }
}

}  // namespace

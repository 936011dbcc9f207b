// Identifying the device: requests, polls and the first reply that is taken.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/working_state.h"
#include "fake/fake_midi.h"
#include "midi/midi_ports.h"
#include "protocol/handshake.h"
#include "protocol/statuses.h"
#include "shared/model_config.h"
#include "support/fake_ports.h"
#include "support/stdout_capture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char kNoAnswer[] = "\nFailed: Target is not responding.\n\n";

// A device that answers the n-th request (from 1) with what `answer` returns.
using Answer = std::function<std::vector<device::Reply>(unsigned request)>;

class HandshakeTest : public testsupport::FakePortsTest {
 protected:
  // Replies waiting before the first request are in pendingOnStart.
  void Open(Answer answer, fake::Script script = {}, std::vector<device::Reply> pendingOnStart = {}) {
    OpenPorts(script, std::move(pendingOnStart));
    requests_ = 0;
    fake::SetPeer([this, answer](const std::uint8_t*, std::size_t) {
      device::Delivery delivery;
      delivery.replies = answer(++requests_);
      return delivery;
    });
    state_.ModelCode = kModelCode;
  }
  std::string Run(bool* identified) {
    return testsupport::PrintedBy([&] { *identified = RunHandshake(state_.ModelCode); });
  }

  WorkingState state_{};
  unsigned requests_ = 0;
};

std::vector<device::Reply> Status(std::uint8_t status, unsigned delayMs = 1) {
  return {{{0xF0, status, 0xF7}, delayMs}};
}

TEST_F(HandshakeTest, FirstReplyDecides) {
  struct Case {
    std::uint8_t status;
    bool identified;
    const char* out;
  };
  const Case cases[] = {
      {kModelCode, true, ""},
      {kStatusResetting, false, "Please wait the system reset and retry again!\n\n"},
      {kStatusAccepted, false, "Error: The device and the upgrade file is not matched!\n\n"},
      {kStatusFinished, false, "Error: The device and the upgrade file is not matched!\n\n"},
      {static_cast<std::uint8_t>(kModelCode + 1), false,
       "Error: The device and the upgrade file is not matched!\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    Open([&](unsigned) { return Status(c.status); });
    bool identified = !c.identified;
    EXPECT_EQ(Run(&identified), c.out);
    EXPECT_EQ(identified, c.identified);
    EXPECT_EQ(requests_, 1u) << "no second chance";
    EXPECT_EQ(fake::SentMessages()[0],
              (Bytes{0xF0, kUpdateRequest[0], kUpdateRequest[1], kUpdateRequest[2], kUpdateRequest[3],
                     kUpdateRequest[4], kUpdateRequest[5], kUpdateRequest[6], 0xF7}));
    TearDown();
  }
}

TEST_F(HandshakeTest, ASilentDeviceGetsNineteenRequests) {
  Open([](unsigned) { return std::vector<device::Reply>{}; });
  bool identified = true;
  EXPECT_EQ(Run(&identified), kNoAnswer);
  EXPECT_FALSE(identified);
  EXPECT_EQ(requests_, 19u);
  EXPECT_EQ(fake::SleepCount(1), 19u * 100u);
}

TEST_F(HandshakeTest, AnAnswerToTheLastRequestCounts) {
  Open([](unsigned n) { return n == 19 ? Status(kModelCode) : std::vector<device::Reply>{}; });
  bool identified = false;
  EXPECT_EQ(Run(&identified), "");
  EXPECT_TRUE(identified);
}

TEST_F(HandshakeTest, AReplyIsTakenAtThePollAfterItArrives) {
  Open([](unsigned) { return Status(kModelCode, 7); });
  bool identified = false;
  Run(&identified);
  EXPECT_TRUE(identified);
  EXPECT_EQ(fake::SleepCount(1), 7u);
}

TEST_F(HandshakeTest, ALateReplyIsTakenByTheNextAttempt) {
  // Arrives after the first attempt's 100 polls: the second request finds it.
  Open([](unsigned n) { return n == 1 ? Status(kModelCode, 150) : std::vector<device::Reply>{}; });
  bool identified = false;
  Run(&identified);
  EXPECT_TRUE(identified);
  EXPECT_EQ(requests_, 2u);
}

// A reply is F0 to F7: a lone F0 is kept for its rest, is never taken, and
// cuts no attempt's wait short.
TEST_F(HandshakeTest, ALoneStartByteIsNoAnswerAndCutsNoWaitShort) {
  Open([](unsigned n) {
    return n == 1 ? std::vector<device::Reply>{{{0xF0}, 1}} : std::vector<device::Reply>{};
  });
  bool identified = true;
  EXPECT_EQ(Run(&identified), kNoAnswer);
  EXPECT_EQ(requests_, 19u);
  EXPECT_EQ(fake::SleepCount(1), 19u * 100u);
}

TEST_F(HandshakeTest, AReplyWaitingBeforeTheFirstRequestAnswersIt) {
  Open([](unsigned) { return std::vector<device::Reply>{}; }, {}, Status(kModelCode, 0));
  bool identified = false;
  Run(&identified);
  EXPECT_TRUE(identified);
  EXPECT_EQ(fake::SentMessages().size(), 1u);
  EXPECT_EQ(fake::SleepCount(1), 0u);
}

TEST_F(HandshakeTest, AFailedSendEndsAtOnce) {
  fake::Script script;
  script.longMsgResults = {MIDIERR_NODEVICE};
  Open([](unsigned) { return Status(kModelCode); }, script);
  bool identified = true;
  EXPECT_EQ(Run(&identified), "Error: The MIDI Out of device is missing!\n\n");
  EXPECT_FALSE(identified);
  unsigned sends = 0;
  for (const auto& call : fake::Calls()) sends += call.rfind("midiOutLongMsg", 0) == 0;
  EXPECT_EQ(sends, 1u);
}

}  // namespace

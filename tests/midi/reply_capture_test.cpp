// Catching the device's replies on the input thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "fake/fake_midi.h"
#include "midi/midi_ports.h"
#include "midi/port_state.h"
#include "midi/reply_capture.h"
#include "support/fake_ports.h"

namespace {

class ReplyCaptureTest : public testsupport::FakePortsTest {
 protected:
  void SetUp() override {
    fake::Script script;
    script.logSleeps = false;
    OpenPorts(script);
  }
  static std::vector<std::uint8_t> Buffer(std::size_t n) {
    return {g_replyCapture.buffer, g_replyCapture.buffer + n};
  }
};

TEST_F(ReplyCaptureTest, LengthAndStatusOfEachMessage) {
  fake::DeliverNow({0xF0, 0x1A, 0xF7});
  EXPECT_EQ(ReplyLength(), 3);
  EXPECT_EQ(g_replyCapture.buffer[1], 0x1A);

  EXPECT_EQ(TakeReplyStatus(), 0x1A);
  EXPECT_EQ(ReplyLength(), 0);
  EXPECT_EQ(Buffer(3), (std::vector<std::uint8_t>{0xF0, 0x1A, 0xF7})) << "taking leaves the buffer alone";

  fake::DeliverNow({0xF0, 0x20, 0xF7});
  EXPECT_EQ(ReplyLength(), 3);
  EXPECT_EQ(TakeReplyStatus(), 0x20);
}

// One rule whatever the interface: a reply is the bytes from F0 to F7, in as
// many buffers as carried them, real-time bytes left out wherever they stand.
TEST_F(ReplyCaptureTest, AReplyIsF0ToF7WhateverBuffersCarryIt) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::uint8_t>> buffers;
    std::vector<std::uint8_t> reply;  // empty: none
  };
  const Case cases[] = {
      {"active sensing after F0", {{0xF0, 0xFE, 0x33, 0xF7}}, {0xF0, 0x33, 0xF7}},
      {"a clock before F7 and after it", {{0xF0, 0x1A, 0xF8, 0xF7, 0xF8}}, {0xF0, 0x1A, 0xF7}},
      {"every real-time byte",
       {{0xF8, 0xF0, 0xF9, 0xFA, 0xFB, 0x20, 0xFC, 0xFD, 0xFE, 0xFF, 0xF7}},
       {0xF0, 0x20, 0xF7}},
      {"F0 | rest", {{0xF0}, {0x33, 0xF7}}, {0xF0, 0x33, 0xF7}},
      {"in three, an empty one between", {{0xF0, 0x7D}, {}, {0x15}, {0xF7}}, {0xF0, 0x7D, 0x15, 0xF7}},
      {"a real-time byte alone between the pieces", {{0xF0}, {0xFE}, {0x1A, 0xF7}}, {0xF0, 0x1A, 0xF7}},
      {"a reply never ended", {{0xF0, 0x1A}}, {}},
      {"broken off by a note", {{0xF0, 0x1A}, {0x90, 0x40, 0x7F, 0xF7}}, {}},
      {"a new F0 starts over", {{0xF0, 0x20}, {0xF0, 0x1A, 0xF7}}, {0xF0, 0x1A, 0xF7}},
      {"the rest of a message longer than the buffer", {{0x22, 0x23, 0xF7}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Script script;
    script.logSleeps = false;
    OpenPorts(script);
    for (const auto& buffer : c.buffers) fake::DeliverNow(buffer);
    ASSERT_EQ(ReplyLength(), static_cast<std::int16_t>(c.reply.size()));
    if (!c.reply.empty()) {
      EXPECT_EQ(Buffer(c.reply.size()), c.reply);
    }
    EXPECT_TRUE(fake::InputBufferQueued());
    TearDown();
  }
}

TEST_F(ReplyCaptureTest, ALaterShorterMessageLeavesTheTailOfTheFirst) {
  fake::DeliverNow({0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7});
  fake::DeliverNow({0xF0, 0x77, 0xF7});
  EXPECT_EQ(ReplyLength(), 3);
  EXPECT_EQ(Buffer(10), (std::vector<std::uint8_t>{0xF0, 0x77, 0xF7, 3, 4, 5, 6, 7, 8, 0xF7}));
}

TEST_F(ReplyCaptureTest, EveryMessageFindsTheBufferQueuedAgain) {
  for (std::uint8_t status = 1; status <= 50; ++status) fake::DeliverNow({0xF0, status, 0xF7});
  EXPECT_EQ(fake::MessagesDropped(), 0u);
  EXPECT_EQ(TakeReplyStatus(), 50);
}

TEST_F(ReplyCaptureTest, LongMessagesAreCutToTheBuffer) {
  std::vector<std::uint8_t> message(150, 0x55);
  message.front() = 0xF0;
  fake::DeliverNow(message);
  std::vector<std::uint8_t> rest(150, 0x56);
  rest.back() = 0xF7;
  fake::DeliverNow(rest);
  EXPECT_EQ(ReplyLength(), 200);
  EXPECT_EQ(g_replyCapture.buffer[1], 0x55);
}

TEST_F(ReplyCaptureTest, OtherNoticesChangeNothingAndCallNothing) {
  fake::DeliverNow({0xF0, 0x15, 0xF7});
  const std::size_t calls = fake::Calls().size();
  for (UINT notice : {MIM_OPEN, MIM_DATA, MIM_ERROR}) fake::DeliverNotice(notice);
  EXPECT_EQ(ReplyLength(), 3);
  EXPECT_EQ(g_replyCapture.buffer[1], 0x15);
  EXPECT_EQ(fake::Calls().size(), calls);
}

TEST_F(ReplyCaptureTest, LengthIsStoredEvenWhenThePortNoLongerCountsAsOpen) {
  g_ports.inputOpen.store(0);
  const std::size_t calls = fake::Calls().size();
  char bytes[5] = {static_cast<char>(0xF0), 0x1A, 0, 0, static_cast<char>(0xF7)};
  MIDIHDR returned{};
  returned.lpData = bytes;
  returned.dwBytesRecorded = 5;
  MidiInCallback(nullptr, MIM_LONGDATA, 0, reinterpret_cast<DWORD_PTR>(&returned), 0);
  EXPECT_EQ(ReplyLength(), 5);
  EXPECT_EQ(fake::Calls().size(), calls) << "nothing queued again";
  g_ports.inputOpen.store(1);
}

struct HandBackCase {
  const char* what;
  UINT notice;
  std::vector<std::uint8_t> bytes;
  std::int16_t lengthAfter;  // with a reply of 3 bytes waiting before it
};

// Buffers that carry no reply still go back to the port: a later reply is
// caught. None of them, an empty hand-back while the port is open included,
// changes the reply still waiting.
TEST_F(ReplyCaptureTest, BuffersWithoutAReplyAreQueuedAgainAndStoreNoLength) {
  const HandBackCase cases[] = {
      {"incomplete message", MIM_LONGERROR, {0xF0, 0x20}, 3},
      {"lone start byte as an error", MIM_LONGERROR, {0xF0}, 3},
      {"invalid message", MIM_LONGERROR, {0xF0, 0x21, 0x90, 0xF7}, 3},
      {"whole but found broken", MIM_LONGERROR, {0xF0, 0x21, 0xF7}, 3},
      {"rest of a message longer than the buffer", MIM_LONGDATA, {0x22, 0x23, 0xF7}, 3},
      {"empty hand-back", MIM_LONGDATA, {}, 3},
  };
  for (const HandBackCase& c : cases) {
    SCOPED_TRACE(c.what);
    fake::DeliverNow({0xF0, 0x1A, 0xF7});
    const std::size_t before = fake::CallsExceptSleeps().size();
    fake::DeliverNow(c.bytes, c.notice);
    EXPECT_EQ(ReplyLength(), c.lengthAfter);
    const auto all = fake::CallsExceptSleeps();
    const std::vector<std::string> queuedAgain(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(queuedAgain, (std::vector<std::string>{"midiInUnprepareHeader(100)", "midiInPrepareHeader(100)",
                                                     "midiInAddBuffer(100)"}));
    EXPECT_TRUE(fake::InputBufferQueued());

    EXPECT_EQ(TakeReplyStatus(), 0x1A);
    fake::DeliverNow({0xF0, 0x15, 0xF7});
    EXPECT_EQ(ReplyLength(), 3);
    EXPECT_EQ(TakeReplyStatus(), 0x15);
  }
  EXPECT_EQ(fake::MessagesDropped(), 0u);
}

TEST_F(ReplyCaptureTest, NothingIsCapturedAfterTheClose) {
  fake::DeliverNow({0xF0, 0x1A, 0xF7});
  ASSERT_EQ(CloseMidiIn(), 1);
  // The reset handed the buffer back with nothing recorded, and it stayed out.
  EXPECT_FALSE(fake::InputBufferQueued());
  fake::DeliverNow({0xF0, 0x20, 0xF7});
  EXPECT_EQ(ReplyLength(), 3);
  EXPECT_EQ(TakeReplyStatus(), 0x1A);
}

// A buffer the port will not take back inside the callback is tried again
// from the main thread's polls; an input left without one for 100 of them is lost.
TEST_F(ReplyCaptureTest, ABufferRefusedInTheCallbackIsTriedAgainThenTheInputIsLost) {
  struct Case {
    const char* what;
    std::size_t refusals;
    bool lost;
  };
  const Case cases[] = {
      {"refused once", 1, false}, {"refused 99 times", 99, false}, {"refused for good", 500, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Script script;
    script.logSleeps = false;
    script.inAddResults = {MMSYSERR_NOERROR};  // the open's
    for (std::size_t i = 0; i < c.refusals + 1; ++i) script.inAddResults.push_back(MMSYSERR_NOMEM);
    OpenPorts(script);
    fake::DeliverNow({0xF0, 0x1A, 0xF7});
    EXPECT_FALSE(fake::InputBufferQueued());
    for (int poll = 0; poll < 150 && !MidiPortLost(); ++poll) ReplyLength();
    EXPECT_EQ(MidiPortLost(), c.lost);
    EXPECT_EQ(fake::InputBufferQueued(), !c.lost);
    if (c.lost) {
      EXPECT_STREQ(LostPortMessage(), "Error: The MIDI In of device is missing!\n\n");
    }
    EXPECT_EQ(TakeReplyStatus(), 0x1A) << "the reply before is kept";
    TearDown();
  }
}

// The system's close notice while the port is ours: the device is gone.
TEST_F(ReplyCaptureTest, ACloseNoticeWhileOpenIsTheInputLost) {
  EXPECT_FALSE(MidiPortLost());
  fake::DeliverNotice(MIM_CLOSE);
  EXPECT_TRUE(MidiPortLost());
  EXPECT_STREQ(LostPortMessage(), "Error: The MIDI In of device is missing!\n\n");
}

// A real second thread delivers replies while the main thread polls, as
// during an update. The length is published after the bytes, so whenever the
// main thread sees a length it finds that message's own bytes in the buffer,
// never a part of the one before.
TEST_F(ReplyCaptureTest, ALengthSeenComesWithTheBytesOfItsOwnMessage) {
  constexpr int kReplies = 2000;
  auto message = [](int i) {
    // Every reply differs from the one before in each byte between the frame.
    return std::vector<std::uint8_t>{0xF0, static_cast<std::uint8_t>(0x10 + i % 0x60),
                                     static_cast<std::uint8_t>(i & 0x7F),
                                     static_cast<std::uint8_t>(0x7F - (i & 0x7F)), 0xF7};
  };
  std::atomic<int> taken{0};
  std::atomic<bool> stalled{false};
  std::thread sender([&] {
    for (int i = 0; i < kReplies && !stalled.load(); ++i) {
      fake::DeliverNow(message(i));
      // The next reply only once this one is taken, as a device answers each
      // request once; a reader stuck for a second ends the test.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (taken.load() <= i && !stalled.load()) {
        if (std::chrono::steady_clock::now() > deadline) stalled.store(true);
        std::this_thread::yield();
      }
    }
  });
  std::vector<int> wrong;
  while (taken.load() < kReplies && !stalled.load()) {
    if (ReplyLength() <= 1) continue;
    const int i = taken.load();
    // Read plainly, byte by byte (a block copy goes unchecked): under
    // ThreadSanitizer only the length's release and acquire order these
    // reads after the input thread's writes.
    std::vector<std::uint8_t> seen(5);
    for (std::size_t b = 0; b < seen.size(); ++b) seen[b] = g_replyCapture.buffer[b];
    if (ReplyLength() != 5 || seen != message(i) || TakeReplyStatus() != message(i)[1]) wrong.push_back(i);
    taken.fetch_add(1);
  }
  sender.join();
  EXPECT_FALSE(stalled.load()) << "replies stopped reaching the main thread after " << taken.load();
  EXPECT_EQ(taken.load(), kReplies);
  EXPECT_EQ(wrong, std::vector<int>{}) << "replies seen with bytes not their own";
  EXPECT_EQ(fake::MessagesDropped(), 0u);
}

// The buffer keeps the newest message only; that an overwritten reply was
// there must still reach the transfer.
TEST_F(ReplyCaptureTest, RepliesOverwrittenBeforeTakenAreCounted) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::uint8_t>> messages;  // delivered before one is taken
    UINT lastNotice;
    std::uint16_t lost;    // words overwritten or cut short
    std::uint16_t merged;  // replies overwritten by one of the same status
  };
  const Case cases[] = {
      {"one reply", {{0xF0, 0x20, 0xF7}}, MIM_LONGDATA, 0, 0},
      {"a refusal overwritten by an acceptance",
       {{0xF0, 0x20, 0xF7}, {0xF0, 0x1A, 0xF7}},
       MIM_LONGDATA,
       1,
       0},
      {"an acceptance overwritten by a refusal",
       {{0xF0, 0x1A, 0xF7}, {0xF0, 0x20, 0xF7}},
       MIM_LONGDATA,
       1,
       0},
      {"a refusal and its copy", {{0xF0, 0x20, 0xF7}, {0xF0, 0x20, 0xF7}}, MIM_LONGDATA, 0, 1},
      // The reply is kept whole apart from the port's buffer: a broken message after it changes nothing.
      {"a refusal followed by a broken message", {{0xF0, 0x20, 0xF7}, {0xF0, 0x1A}}, MIM_LONGERROR, 0, 0},
      {"five acceptances overwritten by one more",
       std::vector<std::vector<std::uint8_t>>(7, {0xF0, 0x1A, 0xF7}), MIM_LONGDATA, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t lostBefore = LostReplyCount();
    const std::uint16_t mergedBefore = MergedReplyCount();
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      fake::DeliverNow(c.messages[i], i + 1 == c.messages.size() ? c.lastNotice : MIM_LONGDATA);
    }
    if (ReplyLength() > 1) TakeReplyStatus();
    EXPECT_EQ(static_cast<std::uint16_t>(LostReplyCount() - lostBefore), c.lost);
    EXPECT_EQ(static_cast<std::uint16_t>(MergedReplyCount() - mergedBefore), c.merged);
  }
}

}  // namespace

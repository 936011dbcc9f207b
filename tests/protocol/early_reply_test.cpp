// A reply found before a transmission's last chunk goes out cannot answer it:
// what it says about the run, and what is left for the wait.
#include <gtest/gtest.h>

#include <atomic>

#include "midi/reply_capture.h"
#include "protocol/owed_replies.h"
#include "protocol/statuses.h"

namespace {

struct Case {
  const char* name;
  std::uint16_t length;  // of the message waiting; 0: none
  std::uint8_t status;
  std::uint16_t owed;
  bool anyAccepted;
  bool refusalHeard;
  EarlyReply expected;
  bool leftForTheWait;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EarlyReplyTest : public testing::TestWithParam<Case> {
 protected:
  void TearDown() override { g_replyCapture.length.store(0); }
};

TEST_P(EarlyReplyTest, IsJudgedByWhatTheRunHasTaken) {
  const Case& c = GetParam();
  g_replyCapture.buffer[0] = 0xF0;
  std::atomic_ref<std::uint8_t>(g_replyCapture.buffer[1]).store(c.status);
  g_replyCapture.length.store(c.length, std::memory_order_release);

  EXPECT_EQ(SetAsideEarlyReply({c.owed, c.anyAccepted, c.refusalHeard}), c.expected);
  EXPECT_EQ(ReplyLength(), c.leftForTheWait ? c.length : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, EarlyReplyTest,
    testing::Values(
        Case{"NothingWaiting", 0, 0, 0, true, true, EarlyReply::None, true},
        Case{"AOneByteMessageIsNoReply", 1, 0, 0, true, true, EarlyReply::None, true},
        // A slow device answers each try of a record during the next one.
        Case{"OwedToAnEarlierTry", 3, kStatusCrcError, 1, true, true, EarlyReply::None, true},
        Case{"FinishedWhateverItAnswers", 3, kStatusFinished, 0, true, true, EarlyReply::Finished, false},
        Case{"BeforeAnyRecordIsAccepted", 3, kStatusCrcError, 0, false, true, EarlyReply::None, false},
        Case{"ACopyOfAnAcceptance", 3, kStatusAccepted, 0, true, false, EarlyReply::None, false},
        Case{"AnAcceptanceAfterARefusal", 3, kStatusAccepted, 0, true, true, EarlyReply::OutOfStep, false},
        Case{"ARefusalNoWaitAskedFor", 3, kStatusCrcError, 0, true, false, EarlyReply::OutOfStep, false},
        Case{"AWordWithoutAMeaning", 3, 0x42, 0, true, false, EarlyReply::OutOfStep, false}),
    [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace

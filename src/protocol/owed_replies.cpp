#include "protocol/owed_replies.h"

#include "midi/reply_capture.h"
#include "platform/platform.h"
#include "protocol/run_notice.h"
#include "protocol/run_trace.h"
#include "protocol/statuses.h"

std::uint8_t AwaitOwedReplies(std::uint16_t& owed, std::uint16_t quietPolls, std::uint16_t* polled) {
  // Told that the module went or another program sends: no reply that
  // comes is owed by the module, and the caller ends on the notice.
  for (std::uint16_t quiet = 0; owed != 0 && quiet < quietPolls && !ModuleNoticed();) {
    if (ReplyLength() > 1) {
      --owed;
      quiet = 0;
      const std::uint8_t status = TakeReplyStatus();
      TraceReply(status, StatusMeaning(status), ReplyKind::Owed);
      if (status != kStatusAccepted) return status;
      continue;
    }
    // Cut short by a reply's arrival, which the next look takes.
    PauseForReply(1);
    ++quiet;
    if (polled != nullptr) ++*polled;
  }
  if (owed != 0) TraceOwedWaitRanOut(owed, quietPolls);
  return kStatusAccepted;
}

void SetAsideOwedReplies(std::uint16_t owed, std::uint16_t quietPolls) {
  // Each refusal that comes back is a reply all the same: go on for the rest.
  while (owed != 0 && AwaitOwedReplies(owed, quietPolls) != kStatusAccepted) {
  }
}

EarlyReply SetAsideEarlyReply(const WordsSoFar& words) {
  // A reply owed to an earlier transmission of this record is the wait's to
  // take: a slow device answers each try during the next.
  if (words.owed != 0 || ReplyLength() <= 1) return EarlyReply::None;
  const std::uint8_t status = TakeReplyStatus();
  TraceReply(status, StatusMeaning(status), ReplyKind::Unasked);
  if (status == kStatusFinished) return EarlyReply::Finished;
  // No wait owes it, so some reply was taken for a record it did not answer.
  // While every word was an acceptance that moved nothing: the device took
  // each record it was sent. After any other word, a refusal may have been
  // taken for the wrong record, and the records the device holds may not be
  // the kit's.
  if (!words.anyAccepted) return EarlyReply::None;
  if (status == kStatusAccepted && !words.refusalHeard) return EarlyReply::None;
  return EarlyReply::OutOfStep;
}

EarlyReply LookForUnaskedReplies(const WordsSoFar& words, std::uint16_t polls, std::uint16_t* slept) {
  if (words.owed != 0) return EarlyReply::None;
  for (std::uint16_t poll = 0;;) {
    if (ReplyLength() > 1) {
      const EarlyReply early = SetAsideEarlyReply(words);
      if (early != EarlyReply::None) return early;
    } else if (poll < polls && !ModuleNoticed()) {
      Sleep(1);
      ++poll;
      if (slept != nullptr) ++*slept;
    } else {
      return EarlyReply::None;
    }
  }
}

std::uint16_t PollsWithTransport(std::uint32_t polls) {
  const std::uint32_t total = polls + MidiTransportPolls();
  return static_cast<std::uint16_t>(total < 0xFFFF ? total : 0xFFFF);
}

void AnswerTimes::Note(std::uint32_t micros) {
  std::uint32_t fastest = 0xFFFFFFFF;
  for (unsigned i = 0; i < count_; ++i) fastest = micros_[i] < fastest ? micros_[i] : fastest;
  // Sooner by a whole poll, as the polls told it: by less, a reply that took
  // the device's place is followed by the device's own within the look.
  lastWasEarly_ = count_ != 0 && std::uint64_t{micros} + 1000 <= fastest;
  micros_[next_] = micros;
  next_ = (next_ + 1) % 4;
  if (count_ < 4) ++count_;
}

std::uint32_t AnswerTimes::LookMicros() const {
  std::uint32_t slowest = 0;
  for (unsigned i = 0; i < count_; ++i) slowest = micros_[i] > slowest ? micros_[i] : slowest;
  // The device's own answer may be a little slower than the last few were,
  // the more so the slower it answers: two polls and a quarter of the
  // slowest, in whole polls.
  return slowest + (lastWasEarly_ ? 1000 * (2 + slowest / 4000) : 0);
}

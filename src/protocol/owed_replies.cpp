#include "protocol/owed_replies.h"

#include "midi/reply_capture.h"
#include "platform/platform.h"
#include "protocol/statuses.h"
#include "protocol/run_trace.h"

std::uint8_t AwaitOwedReplies(std::uint16_t& owed, std::uint16_t quietPolls, std::uint16_t* polled) {
  for (std::uint16_t quiet = 0; owed != 0 && quiet < quietPolls;) {
    if (ReplyLength() > 1) {
      --owed;
      quiet = 0;
      const std::uint8_t status = TakeReplyStatus();
      TraceReply(status, StatusMeaning(status), ReplyKind::Owed);
      if (status != kStatusAccepted) return status;
      continue;
    }
    Sleep(1);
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

EarlyReply SetAsideEarlyReply(std::uint16_t owed, bool anyAccepted, bool refusalHeard) {
  // A reply owed to an earlier transmission of this record is the wait's to
  // take: a slow device answers each try during the next.
  if (owed != 0 || ReplyLength() <= 1) return EarlyReply::None;
  const std::uint8_t status = TakeReplyStatus();
  TraceReply(status, StatusMeaning(status), ReplyKind::Unasked);
  if (status == kStatusFinished) return EarlyReply::Finished;
  // No wait owes it, so some reply was taken for a record it did not answer.
  // While every word was an acceptance that moved nothing: the device took
  // each record it was sent. After any other word, a refusal may have been
  // taken for the wrong record, and the records the device holds may not be
  // the kit's.
  if (!anyAccepted) return EarlyReply::None;
  if (status == kStatusAccepted && !refusalHeard) return EarlyReply::None;
  return EarlyReply::OutOfStep;
}

EarlyReply LookForUnaskedReplies(std::uint16_t owed, bool anyAccepted, bool refusalHeard, std::uint16_t polls) {
  if (owed != 0) return EarlyReply::None;
  for (std::uint16_t slept = 0;;) {
    if (ReplyLength() > 1) {
      const EarlyReply early = SetAsideEarlyReply(owed, anyAccepted, refusalHeard);
      if (early != EarlyReply::None) return early;
    } else if (slept < polls) {
      Sleep(1);
      ++slept;
    } else {
      return EarlyReply::None;
    }
  }
}

std::uint16_t PollsWithTransport(std::uint32_t polls) {
  const std::uint32_t total = polls + MidiTransportPolls();
  return static_cast<std::uint16_t>(total < 0xFFFF ? total : 0xFFFF);
}

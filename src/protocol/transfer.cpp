#include "protocol/transfer.h"

#include <cstdio>

#include "kit/kit_record.h"
#include "midi/midi_messages.h"
#include "midi/midi_ports.h"
#include "midi/reply_capture.h"
#include "midi/sysex_output.h"
#include "platform/platform.h"
#include "protocol/owed_replies.h"
#include "protocol/protocol_messages.h"
#include "protocol/statuses.h"
#include "shared/trace.h"

namespace {

constexpr char kSpinner[] = "--\\\\||//";

constexpr std::uint8_t kFailureLimit = 20;
constexpr std::uint16_t kShortBudget = 50;
constexpr std::uint16_t kLongBudget = 200;  // from 85 % on, the device may be writing flash

const char* StatusMessage(std::uint8_t status) {
  switch (status) {
    case kStatusDamaged:
    case kStatusDamagedToo:
      return kDamagedMessage;
    case kStatusVerifyError:
      return kVerifyErrorMessage;
    case kStatusEraseError:
      return kEraseErrorMessage;
    case kStatusCrcError:
      return kCrcErrorMessage;
    default:
      return nullptr;
  }
}

std::uint16_t ChunkCount(std::uint16_t size) {
  return static_cast<std::uint16_t>((std::uint32_t{size} + kChunkBytes - 1) / kChunkBytes);
}

// Sends bytes of a record as chunks of hex text; false when a full chunk could
// not go out.
bool SendChunks(const KitImage& image, std::size_t from, std::uint16_t size) {
  char text[2 * kChunkBytes];
  for (std::uint16_t remaining = size; remaining != 0;) {
    // The piece lies inside the 131072-byte buffer.
    const std::uint8_t* piece = image.bytes + from + size - remaining;
    const std::uint16_t bytes = remaining >= kChunkBytes ? kChunkBytes : remaining;
    for (std::uint16_t i = 0; i < bytes; ++i) ByteToHex(piece[i], text + 2 * i);
    const std::uint16_t sent =
        SendSysEx(reinterpret_cast<const std::uint8_t*>(text), static_cast<std::uint16_t>(2 * bytes));
    // Busy ports have been waited for already: what is left is a port gone,
    // one that will not let go of a message, or one the system refuses.
    if (sent != 0) {
      const char* lost = MidiPortLost() ? LostPortMessage() : kOutputMissingMessage;
      // The progress line is still open: the loss goes on a line of its own.
      TraceVerdict(lost);
      std::printf("\n%s", lost);
      return false;
    }
    remaining = static_cast<std::uint16_t>(remaining - bytes);
    PauseAfterSend();
  }
  return true;
}

// Polls as the protocol counts them until a reply comes; its status, or -1
// when none came. polled grows by the polls made.
int AwaitReply(std::uint16_t polls, std::uint16_t& polled) {
  for (std::uint16_t poll = 0; poll < polls && ReplyLength() <= 1 && !MidiPortLost(); ++poll) {
    Sleep(1);
    ++polled;
  }
  return ReplyLength() > 1 ? TakeReplyStatus() : -1;
}

// How long, in polls from a transmission's last chunk, the device took to
// give the last few answers that no earlier try was owed.
struct AnswerTimes {
  std::uint16_t polls[4] = {};
  unsigned count = 0;  // up to 4
  unsigned next = 0;
  // The answer taken last came sooner than every one before it: it may be a
  // reply that took the device's place, with the device's own still to come.
  bool lastWasEarly = false;
};

void NoteAnswerTime(AnswerTimes& times, std::uint16_t polls) {
  std::uint16_t fastest = 0xFFFF;
  for (unsigned i = 0; i < times.count; ++i) fastest = times.polls[i] < fastest ? times.polls[i] : fastest;
  times.lastWasEarly = times.count != 0 && polls < fastest;
  times.polls[times.next] = polls;
  times.next = (times.next + 1) % 4;
  if (times.count < 4) ++times.count;
}

// Polls past the slowest answer for the look after an early one: the
// device's own answer may be a little slower than the last few were, the
// more so the slower it answers.
std::uint16_t LookMargin(std::uint16_t slowest) { return static_cast<std::uint16_t>(2 + slowest / 4); }

// The protocol carries no record numbers: a reply that took the place of a
// record's answer (a copy, another program's message) is found only when the
// device's own answer comes too. The look for unasked replies before the next
// record's last chunk comes no sooner than this many polls after the last
// chunk: by then the device has answered, if it answers no slower than it
// lately has, and after an answer that came early a little longer. A record
// of a few chunks goes out for that long anyway, and a device that answers
// as fast each time waits for nothing. The look before the verdict, made
// once, always takes the margin.
std::uint16_t UnaskedLookPolls(const AnswerTimes& times, bool verdict) {
  std::uint16_t slowest = 0;
  for (unsigned i = 0; i < times.count; ++i) slowest = times.polls[i] > slowest ? times.polls[i] : slowest;
  const bool margin = verdict || times.lastWasEarly;
  return static_cast<std::uint16_t>(slowest + (margin ? LookMargin(slowest) : 0));
}

// The wait's outcome for the trace: its reply, whose answer it may be, or
// the wait run out.
void TraceWait(int reply, std::uint16_t owed, std::uint16_t budget) {
  if (reply < 0) {
    TraceWaitRanOut(budget);
    return;
  }
  const auto status = static_cast<std::uint8_t>(reply);
  TraceReply(status, StatusMeaning(status), owed != 0 ? ReplyKind::MaybeLate : ReplyKind::Answer);
}

// What is left of the look's polls when elapsed have passed already.
std::uint16_t PollsToGo(std::uint16_t look, std::uint32_t elapsed) {
  return elapsed >= look ? 0 : static_cast<std::uint16_t>(look - elapsed);
}

// A reply of the device's other than an acceptance that a later message
// overwrote before it was taken, while no earlier try of this record was
// owed an answer: some record's word was never heard, and which one cannot
// be told.
bool WordLost(std::uint16_t owed, std::uint16_t& lostSeen) {
  return LostReplyOtherThan(kStatusAccepted, lostSeen) && owed == 0;
}

}  // namespace

bool TransferKitImage(const KitImage& image) {
  std::uint16_t offset = 0;
  std::uint16_t accepted = 0;
  std::uint8_t failures = 0;
  unsigned spinner = 0;
  // Transmissions of the current record whose wait ran out unanswered, less
  // the replies taken since: the device may still answer each of them.
  std::uint16_t owed = 0;
  // A word other than an acceptance has been taken in this transfer.
  bool refusalHeard = false;
  // Polls since the previous transmission's last chunk left; none before the first.
  std::uint32_t sinceLastChunk = 0xFFFF;
  AnswerTimes answerTimes;
  // Replies lost before this transfer are the handshake's affair.
  std::uint16_t lostSeen = LostReplyCount();

  while (offset < image.count) {
    const std::uint16_t size = KitRecordSize(image, offset);
    const auto percent = static_cast<std::uint16_t>(std::uint32_t{accepted} * 100 / image.count);

    std::printf(kProgressMessage, kSpinner[spinner], percent);
    spinner = (spinner + 1) % 8;
    std::fflush(stdout);
    TraceTransmission(offset, size);

    // Up to the last chunk the device cannot have judged this transmission:
    // a reply that comes before it answers something else.
    const auto lastChunk = static_cast<std::uint16_t>((size - 1) / kChunkBytes * kChunkBytes);
    if (!SendChunks(image, offset, lastChunk)) return false;
    const std::uint32_t elapsed = sinceLastChunk + lastChunk / kChunkBytes;
    EarlyReply early = LookForUnaskedReplies(owed, offset != 0, refusalHeard,
                                             PollsToGo(UnaskedLookPolls(answerTimes, false), elapsed));
    if (WordLost(owed, lostSeen)) early = EarlyReply::OutOfStep;
    if (early == EarlyReply::OutOfStep) {
      // Stopped before the record is whole, so the device takes nothing more.
      TraceVerdict(kOutOfStepMessage);
      std::printf("%s", kOutOfStepMessage);
      return false;
    }
    if (!SendChunks(image, std::size_t{offset} + lastChunk, static_cast<std::uint16_t>(size - lastChunk))) {
      return false;
    }

    sinceLastChunk = 1;  // the pause after it
    TraceLastChunkSent();

    const std::uint16_t budget = percent < 85 ? kShortBudget : kLongBudget;
    std::uint16_t polled = 0;
    const std::uint16_t owedBeforeReply = owed;
    const int reply = early == EarlyReply::Finished
                          ? kStatusFinished
                          : AwaitReply(PollsWithTransport(budget), polled);
    sinceLastChunk += polled;
    if (reply < 0 && MidiPortLost()) {
      TraceVerdict(LostPortMessage());
      std::printf("\n%s", LostPortMessage());
      return false;
    }
    if (early != EarlyReply::Finished) TraceWait(reply, owed, budget);
    if (reply >= 0 && owed == 0) NoteAnswerTime(answerTimes, static_cast<std::uint16_t>(sinceLastChunk));
    if (reply < 0) {
      ++owed;
      if (++failures == kFailureLimit) {
        TraceVerdict(kNoAnswerMessage);
        std::printf("%s", kNoAnswerMessage);
        return false;
      }
      spinner = (spinner + 7) % 8;
      continue;
    }

    auto status = static_cast<std::uint8_t>(reply);
    if (status == kStatusAccepted && owed != 0) {
      // The acceptance may answer an earlier transmission: the device's last
      // word on this record is still to come, and must not be taken as the
      // next record's answer.
      const std::uint16_t quietPolls = PollsWithTransport(2 * (ChunkCount(size) + std::uint32_t{budget}));
      std::uint16_t owedPolls = 0;
      status = AwaitOwedReplies(owed, quietPolls, &owedPolls);
      sinceLastChunk += owedPolls;
    }
    if (WordLost(owedBeforeReply, lostSeen)) {
      TraceVerdict(kOutOfStepMessage);
      std::printf("%s", kOutOfStepMessage);
      return false;
    }
    if (status == kStatusAccepted) {
      TraceRecordAccepted();
      accepted = static_cast<std::uint16_t>(accepted + size);
      failures = 0;
      owed = 0;
      offset = static_cast<std::uint16_t>(offset + size);
      continue;
    }
    refusalHeard = true;
    if (++failures == kFailureLimit) {
      TraceVerdict(kErrorLimitMessage);
      std::printf("%s", kErrorLimitMessage);
      return false;
    }
    spinner = (spinner + 7) % 8;
    if (status == kStatusFinished) {
      TraceVerdict(kSuccessMessage, true);
      std::printf(kDoneMessage);
      std::printf("%s%s", kSuccessMessage, kRestartMessage);
      return true;
    }
    if (const char* message = StatusMessage(status)) std::printf("%s", message);
  }

  // The last record's answer may have been a reply that stood in for it; the
  // device's own word on it must not come after the verdict.
  const EarlyReply last =
      LookForUnaskedReplies(0, true, refusalHeard, PollsToGo(UnaskedLookPolls(answerTimes, true), sinceLastChunk));
  if (last == EarlyReply::OutOfStep || WordLost(0, lostSeen)) {
    TraceVerdict(kOutOfStepMessage);
    std::printf("%s", kOutOfStepMessage);
    return false;
  }
  TraceVerdict(kSuccessMessage, true);
  std::printf(kDoneMessage);
  if (last == EarlyReply::Finished) {
    std::printf("%s%s", kSuccessMessage, kRestartMessage);
    return true;
  }
  std::printf("%s\n", kSuccessMessage);
  return true;
}

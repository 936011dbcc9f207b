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
#include "protocol/run_notice.h"
#include "protocol/run_trace.h"
#include "protocol/statuses.h"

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

// Sends bytes of a record as chunks of hex text; false when a chunk could
// not go out. lastSentAt: when the port let go of the last chunk (the send
// returns then), which the pause after it counts from.
bool SendChunks(const KitImage& image, std::size_t from, std::uint16_t size, std::uint64_t& lastSentAt) {
  char text[2 * kChunkBytes];
  for (std::uint16_t remaining = size; remaining != 0;) {
    // The piece lies inside the 131072-byte buffer.
    const std::uint8_t* piece = image.bytes + from + size - remaining;
    const std::uint16_t bytes = remaining >= kChunkBytes ? kChunkBytes : remaining;
    for (std::uint16_t i = 0; i < bytes; ++i) ByteToHex(piece[i], text + 2 * i);
    const std::uint16_t sent =
        SendSysEx(reinterpret_cast<const std::uint8_t*>(text), static_cast<std::uint16_t>(2 * bytes));
    const std::uint64_t sentAt = MonotonicMicroseconds();
    lastSentAt = sentAt;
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
    // Counted from the chunk's leaving: the time its send took is part of it.
    PauseUntil(ChunkPauseEnd(sentAt));
  }
  return true;
}

// Polls as the protocol counts them until a reply comes; its status, or -1
// when none came. polled grows by the polls made.
int AwaitReply(std::uint16_t polls, std::uint16_t& polled) {
  for (std::uint16_t poll = 0; poll < polls && ReplyLength() <= 1 && !ModuleNoticed() && !MidiPortLost();
       ++poll) {
    PauseForReply(1);
    ++polled;
  }
  return ReplyLength() > 1 ? TakeReplyStatus() : -1;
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
std::uint16_t PollsToGo(std::uint32_t look, std::uint32_t elapsed) {
  return elapsed >= look ? 0 : static_cast<std::uint16_t>(look - elapsed);
}

// A failure's ending: the trace and the words.
bool Stop(const char* message) {
  TraceVerdict(message);
  std::printf("%s", message);
  return false;
}

constexpr std::uint32_t kLongAgo = 0x7FFFFFFF;

// What the transfer knows of the run.
struct Transfer {
  explicit Transfer(const KitImage& kit)
      : image(kit), lostSeen(LostReplyCount()), mergedSeen(MergedReplyCount()) {}

  const KitImage& image;
  std::uint16_t offset = 0;
  std::uint16_t accepted = 0;
  std::uint8_t failures = 0;
  unsigned spinner = 0;
  // owed: transmissions of the current record whose wait ran out
  // unanswered, less the replies taken since; the device may still answer
  // each of them.
  WordsSoFar words;
  // Polls since the previous transmission's last chunk left; none before the first.
  std::uint32_t sinceLastChunk = 0xFFFF;
  // The whole time a transmission's answer is given, from its last chunk:
  // the pause after it, the poll budget and the transport's round trip.
  std::uint32_t window = 0;
  // The same for the transmission whose acceptance was taken last: until
  // its window ends the device may still send its own word on it.
  std::uint32_t sinceAccepted = kLongAgo;
  std::uint32_t acceptedWindow = 0;
  AnswerTimes answerTimes;
  // When the previous transmission's last chunk was handed over, on
  // MonotonicMicroseconds' clock; 0 before the first.
  std::uint64_t lastChunkAt = 0;
  // What the capture had lost or merged when last looked at; what was lost
  // before this transfer is the handshake's affair.
  std::uint16_t lostSeen;
  std::uint16_t mergedSeen;

  void Passed(std::uint32_t polls) {
    sinceLastChunk += polls;
    if (sinceAccepted < kLongAgo) sinceAccepted += polls;
  }
  void LastChunkLeft() {
    Passed(1);  // the pause after it
    sinceLastChunk = 1;
  }
  void Accepted() {
    sinceAccepted = sinceLastChunk;
    acceptedWindow = window;
  }
};

// The replies the one buffer could not keep apart since the last look, seen
// after taking a reply of status taken: true when the run is out of step.
// A slow device answering the record's own tries (owed) is left alone.
bool WordsRunTogether(Transfer& t, std::uint16_t owed, std::uint8_t taken) {
  const std::uint16_t lost = LostReplyCount();
  const std::uint16_t merged = MergedReplyCount();
  const bool anyLost = lost != t.lostSeen;
  const bool anyMerged = merged != t.mergedSeen;
  t.lostSeen = lost;
  t.mergedSeen = merged;
  if (owed != 0) return false;
  // A word overwritten by another: which record it was about cannot be told.
  if (anyLost) return true;
  // Two replies of one status together are a reply and its copy, unless
  // the device may still be sending its own word on the record accepted
  // last: then one of them may be that word, and the reply that was taken
  // for that record's answer stood in for it. That matters when what they
  // say is a refusal, or an acceptance while a refusal is not yet borne out.
  return anyMerged && t.sinceAccepted <= t.acceptedWindow &&
         (taken != kStatusAccepted || t.words.refusalHeard);
}

// The look for unasked replies, for what is left of it (look, in
// microseconds) since the previous last chunk: the part short of a whole
// poll first, which a reply's arrival cuts short, then the whole polls.
EarlyReply LookFor(const Transfer& t, std::uint32_t look, std::uint16_t* slept) {
  const std::uint64_t now = MonotonicMicroseconds();
  const std::uint64_t elapsed = t.lastChunkAt == 0 ? look : now - t.lastChunkAt;
  const std::uint64_t left = elapsed >= look ? 0 : look - elapsed;
  if (t.words.owed == 0 && left % 1000 != 0 && ReplyLength() <= 1) PauseForReplyUntil(now + left % 1000);
  const std::uint64_t polls = left / 1000;
  return LookForUnaskedReplies(t.words, static_cast<std::uint16_t>(polls < 0xFFFF ? polls : 0xFFFF), slept);
}

enum class Sent { Whole, Finished, Stopped };

// One transmission of the record at the offset: every chunk but the last,
// a look for replies no wait asked for, then the last chunk.
Sent SendRecord(Transfer& t, std::uint16_t size) {
  // Up to the last chunk the device cannot have judged this transmission:
  // a reply that comes before it answers something else. The look lasts
  // until the device has answered, if it answers no slower than it lately
  // has; a record of a few chunks goes out for that long anyway.
  const auto lastChunk = static_cast<std::uint16_t>((size - 1) / kChunkBytes * kChunkBytes);
  std::uint64_t sentAt = 0;
  if (!SendChunks(t.image, t.offset, lastChunk, sentAt)) return Sent::Stopped;
  t.Passed(lastChunk / kChunkBytes);
  t.words.anyAccepted = t.offset != 0;
  // After a refusal the record goes again only once the refused
  // transmission's whole wait is over: had the refusal been another
  // record's word, taken there because a reply stood in for that record's
  // answer, the refused transmission's own answer comes in that time, unasked.
  const bool settling = t.words.refusalHeard && t.words.owed == 0;
  std::uint32_t look = t.answerTimes.LookMicros();
  if (settling && 1000 * t.window > look) look = 1000 * t.window;
  std::uint16_t slept = 0;
  EarlyReply early = LookFor(t, look, &slept);
  t.Passed(slept);
  if (EndedByNotice("\n")) return Sent::Stopped;
  if (WordsRunTogether(t, t.words.owed, kStatusAccepted)) early = EarlyReply::OutOfStep;
  if (early == EarlyReply::OutOfStep) {
    // Stopped before the record is whole, so the device takes nothing more.
    Stop(kOutOfStepMessage);
    return Sent::Stopped;
  }
  // Nothing came: every reply so far was the answer it was taken for.
  if (settling && early == EarlyReply::None) t.words.refusalHeard = false;
  if (!SendChunks(t.image, std::size_t{t.offset} + lastChunk, static_cast<std::uint16_t>(size - lastChunk),
                  t.lastChunkAt)) {
    return Sent::Stopped;
  }
  t.LastChunkLeft();
  TraceLastChunkSent();
  return early == EarlyReply::Finished ? Sent::Finished : Sent::Whole;
}

constexpr int kNoReply = -1;
constexpr int kRunOutOfStep = -2;
constexpr int kNoticeEnded = -3;  // the module's going or another program, told and printed

// The answer to the transmission just sent, after the replies its record's
// earlier tries still owe: its status, kNoReply when the wait ran out, or
// kRunOutOfStep.
int AwaitAnswer(Transfer& t, std::uint16_t size, std::uint16_t budget) {
  std::uint16_t polled = 0;
  const std::uint16_t owedBefore = t.words.owed;
  const int reply = AwaitReply(PollsWithTransport(budget), polled);
  t.Passed(polled);
  if (EndedByNotice("\n")) return kNoticeEnded;
  TraceWait(reply, owedBefore, budget);
  if (reply < 0) return kNoReply;
  if (owedBefore == 0) {
    const std::uint64_t took = MonotonicMicroseconds() - t.lastChunkAt;
    t.answerTimes.Note(static_cast<std::uint32_t>(took < 0xFFFFFFFF ? took : 0xFFFFFFFF));
  }
  auto status = static_cast<std::uint8_t>(reply);
  if (status == kStatusAccepted && owedBefore != 0) {
    // The acceptance may answer an earlier transmission: the device's last
    // word on this record is still to come, and must not be taken as the
    // next record's answer.
    const std::uint16_t quietPolls = PollsWithTransport(2 * (ChunkCount(size) + std::uint32_t{budget}));
    std::uint16_t owedPolls = 0;
    status = AwaitOwedReplies(t.words.owed, quietPolls, &owedPolls);
    t.Passed(owedPolls);
    if (EndedByNotice("\n")) return kNoticeEnded;
  }
  if (WordsRunTogether(t, owedBefore, status)) return kRunOutOfStep;
  return status;
}

}  // namespace

bool TransferKitImage(const KitImage& image) {
  Transfer t(image);

  while (t.offset < image.count) {
    const std::uint16_t size = KitRecordSize(image, t.offset);
    const auto percent = static_cast<std::uint16_t>(std::uint32_t{t.accepted} * 100 / image.count);

    std::printf(kProgressMessage, kSpinner[t.spinner], percent);
    t.spinner = (t.spinner + 1) % 8;
    std::fflush(stdout);
    TraceTransmission(t.offset, size);

    const std::uint16_t budget = percent < 85 ? kShortBudget : kLongBudget;
    t.window = 1 + std::uint32_t{PollsWithTransport(budget)};
    const Sent sent = SendRecord(t, size);
    if (sent == Sent::Stopped) return false;
    const int reply = sent == Sent::Finished ? kStatusFinished : AwaitAnswer(t, size, budget);
    if (reply == kNoticeEnded) return false;
    if (reply == kRunOutOfStep) return Stop(kOutOfStepMessage);
    if (reply == kNoReply && MidiPortLost()) {
      // The system said the device is gone: at once, on a line of its own.
      TraceVerdict(LostPortMessage());
      std::printf("\n%s", LostPortMessage());
      return false;
    }
    if (reply == kNoReply) {
      ++t.words.owed;
      if (++t.failures == kFailureLimit) return Stop(kNoAnswerMessage);
      t.spinner = (t.spinner + 7) % 8;
      continue;
    }

    const auto status = static_cast<std::uint8_t>(reply);
    if (status == kStatusAccepted) {
      TraceRecordAccepted();
      t.Accepted();
      t.accepted = static_cast<std::uint16_t>(t.accepted + size);
      t.failures = 0;
      t.words.owed = 0;
      t.offset = static_cast<std::uint16_t>(t.offset + size);
      continue;
    }
    t.words.refusalHeard = true;
    if (++t.failures == kFailureLimit) return Stop(kErrorLimitMessage);
    t.spinner = (t.spinner + 7) % 8;
    if (status == kStatusFinished) {
      TraceVerdict(kSuccessMessage, true);
      std::printf(kDoneMessage);
      std::printf("%s%s", kSuccessMessage, kRestartMessage);
      return true;
    }
    if (const char* message = StatusMessage(status)) std::printf("%s", message);
  }

  // The last record's answer may have been a reply that stood in for it:
  // the verdict waits out the whole time the device is given to answer it,
  // so that its own word cannot come after.
  std::uint16_t slept = 0;
  const EarlyReply last = LookForUnaskedReplies(WordsSoFar{0, true, t.words.refusalHeard},
                                                PollsToGo(t.window, t.sinceLastChunk), &slept);
  t.Passed(slept);
  if (EndedByNotice("\n")) return false;
  if (last == EarlyReply::OutOfStep || WordsRunTogether(t, 0, kStatusAccepted))
    return Stop(kOutOfStepMessage);
  TraceVerdict(kSuccessMessage, true);
  std::printf(kDoneMessage);
  if (last == EarlyReply::Finished) {
    std::printf("%s%s", kSuccessMessage, kRestartMessage);
    return true;
  }
  std::printf("%s\n", kSuccessMessage);
  return true;
}

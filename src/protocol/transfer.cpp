#include "protocol/transfer.h"

#include <cstdio>

#include "kit/kit_record.h"
#include "midi/midi_messages.h"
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

// When the pause after the chunk handed over at sentAt ends: a millisecond
// after it, or where the MIDI system keeps the millisecond on the wire
// itself, a millisecond after the last pause's end while the chunk followed
// that pause at once (lastPauseEnd: 0 before the first).
std::uint64_t PauseEnd(std::uint64_t sentAt, std::uint64_t& lastPauseEnd) {
  constexpr std::uint64_t kPause = 1000;
  const bool inCadence = lastPauseEnd != 0 && sentAt >= lastPauseEnd && sentAt - lastPauseEnd < kPause;
  lastPauseEnd = (inCadence && MidiTransportSpacesMessages() ? lastPauseEnd : sentAt) + kPause;
  return lastPauseEnd;
}

// Sends bytes of a record as chunks of hex text; false when a full chunk could
// not go out. lastSentAt: when the last chunk was handed over, on
// MonotonicMicroseconds' clock.
bool SendChunks(const KitImage& image, std::size_t from, std::uint16_t size, std::uint64_t& lastSentAt) {
  static std::uint64_t lastPauseEnd = 0;
  char text[2 * kChunkBytes];
  for (std::uint16_t remaining = size; remaining != 0;) {
    // The piece lies inside the 131072-byte buffer.
    const std::uint8_t* piece = image.bytes + from + size - remaining;
    const std::uint16_t bytes = remaining >= kChunkBytes ? kChunkBytes : remaining;
    for (std::uint16_t i = 0; i < bytes; ++i) ByteToHex(piece[i], text + 2 * i);
    const std::uint16_t sent =
        SendSysEx(reinterpret_cast<const std::uint8_t*>(text), static_cast<std::uint16_t>(2 * bytes));
    lastSentAt = MonotonicMicroseconds();
    if (bytes == kChunkBytes) {
      if (sent != 0) {
        // The progress line is still open: the loss goes on a line of its own.
        TraceVerdict(kOutputMissingMessage);
        std::printf("\n%s", kOutputMissingMessage);
        return false;
      }
    }
    // A lost last chunk shows only as a missing reply, and the record goes again.
    remaining = static_cast<std::uint16_t>(remaining - bytes);
    // Counted from the chunk's leaving: the time its send took is part of it.
    PauseUntil(PauseEnd(lastSentAt, lastPauseEnd));
  }
  return true;
}

// The MIDI system has told that the module went away or that another
// program sends to our input: from then on no reply can be the module's.
bool ModuleNoticed() {
  char names[1];
  return MidiNoticeSinceOpen(names, sizeof names) != MidiRunNotice::None;
}

// Ends the run on such a notice, with the progress line still open; false
// when there was none.
bool EndedByNotice() {
  char names[256];
  switch (MidiNoticeSinceOpen(names, sizeof names)) {
    case MidiRunNotice::None:
      return false;
    case MidiRunNotice::ModuleGone:
      TraceVerdict(kOutputMissingMessage);
      std::printf("\n%s", kOutputMissingMessage);
      return true;
    case MidiRunNotice::OtherSender:
      break;
  }
  TraceVerdict("Error: Another program sends to the updater's MIDI input");
  std::printf("\n");
  std::printf(kOtherSenderMessage, names);
  return true;
}

// Polls as the protocol counts them until a reply comes; its status, or -1
// when none came. polled grows by the polls made.
int AwaitReply(std::uint16_t polls, std::uint16_t& polled) {
  for (std::uint16_t poll = 0; poll < polls && ReplyLength() <= 1 && !ModuleNoticed(); ++poll) {
    PauseForReply(1);
    ++polled;
  }
  return ReplyLength() > 1 ? TakeReplyStatus() : -1;
}

// How long, in microseconds from a transmission's last chunk, the device
// took to give the last few answers that no earlier try was owed.
struct AnswerTimes {
  std::uint32_t micros[4] = {};
  unsigned count = 0;  // up to 4
  unsigned next = 0;
  // The answer taken last came sooner than every one before it: it may be a
  // reply that took the device's place, with the device's own still to come.
  bool lastWasEarly = false;
};

void NoteAnswerTime(AnswerTimes& times, std::uint32_t micros) {
  std::uint32_t fastest = 0xFFFFFFFF;
  for (unsigned i = 0; i < times.count; ++i) fastest = times.micros[i] < fastest ? times.micros[i] : fastest;
  // Sooner by a whole poll, as the polls told it: by less, a reply that took
  // the device's place is followed by the device's own within the look.
  times.lastWasEarly = times.count != 0 && std::uint64_t{micros} + 1000 <= fastest;
  times.micros[times.next] = micros;
  times.next = (times.next + 1) % 4;
  if (times.count < 4) ++times.count;
}

// Past the slowest answer for the look after an early one: the device's own
// answer may be a little slower than the last few were, the more so the
// slower it answers; two polls and a quarter of the slowest, in whole polls.
std::uint32_t LookMargin(std::uint32_t slowest) { return 1000 * (2 + slowest / 4000); }

// The protocol carries no record numbers: a reply that took the place of a
// record's answer (a copy, another program's message) is found only when the
// device's own answer comes too. The look for unasked replies before the next
// record's last chunk comes no sooner than this long after the last chunk
// (in microseconds, so a fast answer asks for no extra poll): by then the
// device has answered, if it answers no slower than it lately has, and after
// an answer that came early a little longer. A record
// of a few chunks goes out for that long anyway, and a device that answers
// as fast each time waits for nothing. The look before the verdict, made
// once, always takes the margin.
std::uint32_t UnaskedLookMicros(const AnswerTimes& times, bool verdict) {
  std::uint32_t slowest = 0;
  for (unsigned i = 0; i < times.count; ++i) slowest = times.micros[i] > slowest ? times.micros[i] : slowest;
  const bool margin = verdict || times.lastWasEarly;
  return slowest + (margin ? LookMargin(slowest) : 0);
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

// The look for unasked replies, for what is left of it since the last chunk
// left at lastChunkAt (0: none yet): the part short of a whole poll first,
// which a reply's arrival cuts short, then the whole polls.
EarlyReply LookFor(std::uint32_t look, std::uint64_t lastChunkAt, std::uint16_t owed, bool anyAccepted,
                   bool refusalHeard) {
  const std::uint64_t now = MonotonicMicroseconds();
  const std::uint64_t elapsed = lastChunkAt == 0 ? look : now - lastChunkAt;
  const std::uint64_t left = elapsed >= look ? 0 : look - elapsed;
  if (owed == 0 && left % 1000 != 0 && ReplyLength() <= 1) PauseForReplyUntil(now + left % 1000);
  const std::uint64_t polls = left / 1000;
  return LookForUnaskedReplies(owed, anyAccepted, refusalHeard,
                               static_cast<std::uint16_t>(polls < 0xFFFF ? polls : 0xFFFF));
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
  // When the previous transmission's last chunk left; none before the first.
  std::uint64_t lastChunkAt = 0;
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
    std::uint64_t sentAt = 0;
    if (!SendChunks(image, offset, lastChunk, sentAt)) return false;
    EarlyReply early = LookFor(UnaskedLookMicros(answerTimes, false), lastChunkAt, owed, offset != 0, refusalHeard);
    if (EndedByNotice()) return false;
    if (WordLost(owed, lostSeen)) early = EarlyReply::OutOfStep;
    if (early == EarlyReply::OutOfStep) {
      // Stopped before the record is whole, so the device takes nothing more.
      TraceVerdict(kOutOfStepMessage);
      std::printf("%s", kOutOfStepMessage);
      return false;
    }
    if (!SendChunks(image, std::size_t{offset} + lastChunk, static_cast<std::uint16_t>(size - lastChunk),
                    lastChunkAt)) {
      return false;
    }
    TraceLastChunkSent();

    const std::uint16_t budget = percent < 85 ? kShortBudget : kLongBudget;
    std::uint16_t polled = 0;
    const std::uint16_t owedBeforeReply = owed;
    const int reply = early == EarlyReply::Finished
                          ? kStatusFinished
                          : AwaitReply(PollsWithTransport(budget), polled);
    if (EndedByNotice()) return false;
    if (early != EarlyReply::Finished) TraceWait(reply, owed, budget);
    if (reply >= 0 && owed == 0) {
      const std::uint64_t took = MonotonicMicroseconds() - lastChunkAt;
      NoteAnswerTime(answerTimes, static_cast<std::uint32_t>(took < 0xFFFFFFFF ? took : 0xFFFFFFFF));
    }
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
      status = AwaitOwedReplies(owed, quietPolls);
      if (EndedByNotice()) return false;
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
  const EarlyReply last = LookFor(UnaskedLookMicros(answerTimes, true), lastChunkAt, 0, true, refusalHeard);
  if (EndedByNotice()) return false;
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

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
    if (bytes == kChunkBytes) {
      if (sent != 0) {
        // The progress line is still open: the loss goes on a line of its own.
        std::printf("\n%s", kOutputMissingMessage);
        return false;
      }
    }
    // A lost last chunk shows only as a missing reply, and the record goes again.
    remaining = static_cast<std::uint16_t>(remaining - bytes);
    Sleep(1);
  }
  return true;
}

// Polls as the protocol counts them until a reply comes; its status, or -1
// when none came.
int AwaitReply(std::uint16_t polls) {
  for (std::uint16_t poll = 0; poll < polls && ReplyLength() <= 1; ++poll) Sleep(1);
  return ReplyLength() > 1 ? TakeReplyStatus() : -1;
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

  while (offset < image.count) {
    const std::uint16_t size = KitRecordSize(image, offset);
    const auto percent = static_cast<std::uint16_t>(std::uint32_t{accepted} * 100 / image.count);

    std::printf(kProgressMessage, kSpinner[spinner], percent);
    spinner = (spinner + 1) % 8;
    std::fflush(stdout);

    // Up to the last chunk the device cannot have judged this transmission:
    // a reply that comes before it answers something else.
    const auto lastChunk = static_cast<std::uint16_t>((size - 1) / kChunkBytes * kChunkBytes);
    if (!SendChunks(image, offset, lastChunk)) return false;
    const EarlyReply early = SetAsideEarlyReply(owed, offset != 0, refusalHeard);
    if (early == EarlyReply::OutOfStep) {
      // Stopped before the record is whole, so the device takes nothing more.
      std::printf("%s", kOutOfStepMessage);
      return false;
    }
    if (!SendChunks(image, std::size_t{offset} + lastChunk, static_cast<std::uint16_t>(size - lastChunk))) {
      return false;
    }

    const std::uint16_t budget = percent < 85 ? kShortBudget : kLongBudget;
    const int reply =
        early == EarlyReply::Finished ? kStatusFinished
                                       : AwaitReply(static_cast<std::uint16_t>(budget + MidiTransportPolls()));
    if (reply < 0) {
      ++owed;
      if (++failures == kFailureLimit) {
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
      const auto quietPolls = static_cast<std::uint16_t>(2 * (ChunkCount(size) + budget) + MidiTransportPolls());
      status = AwaitOwedReplies(owed, quietPolls);
    }
    if (status == kStatusAccepted) {
      accepted = static_cast<std::uint16_t>(accepted + size);
      failures = 0;
      owed = 0;
      offset = static_cast<std::uint16_t>(offset + size);
      continue;
    }
    refusalHeard = true;
    if (++failures == kFailureLimit) {
      std::printf("%s", kErrorLimitMessage);
      return false;
    }
    spinner = (spinner + 7) % 8;
    if (status == kStatusFinished) {
      std::printf(kDoneMessage);
      std::printf("%s%s", kSuccessMessage, kRestartMessage);
      return true;
    }
    if (const char* message = StatusMessage(status)) std::printf("%s", message);
  }

  std::printf(kDoneMessage);
  std::printf("%s\n", kSuccessMessage);
  return true;
}

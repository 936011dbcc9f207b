#include "protocol/handshake.h"

#include <cstdio>
#include <cstring>

#include "midi/reply_capture.h"
#include "midi/sysex_output.h"
#include "platform/platform.h"
#include "protocol/messages.h"
#include "protocol/owed_replies.h"

namespace {

constexpr char kResetting[] = "Please wait the system reset and retry again!\n\n";
constexpr char kMismatch[] = "Error: The device and the upgrade file is not matched!\n\n";
constexpr char kOutputMissing[] = "Error: The MIDI Out of device is missing!\n\n";
constexpr char kNoAnswer[] = "\nFailed: Target is not responding.\n\n";

constexpr std::uint16_t kAttempts = 20;  // counted down before each try: 19 requests
constexpr std::uint16_t kPollsPerAttempt = 100;

}  // namespace

bool RunHandshake(const WorkingState& state) {
  std::uint8_t request[sizeof kUpdateRequest];
  std::memcpy(request, kUpdateRequest, sizeof request);

  std::uint16_t sent = 0;
  for (std::uint16_t attempt = kAttempts; --attempt != 0;) {
    ++sent;
    if (SendSysEx(request, sizeof request) != 0) {
      std::printf(kOutputMissing);
      return false;
    }
    // Any length stops the polls; only a length above 1 is a reply.
    for (std::uint16_t poll = 0; poll < kPollsPerAttempt && ReplyLength() == 0; ++poll) Sleep(1);
    if (ReplyLength() > 1) {
      const std::uint8_t status = TakeReplyStatus();
      if (status == state.ModelCode) {
        // Earlier requests may still be answered: those answers must not be
        // taken for the first record's.
        SetAsideOwedReplies(static_cast<std::uint16_t>(sent - 1), 2 * (1 + kPollsPerAttempt));
        return true;
      }
      std::printf(status == kStatusResetting ? kResetting : kMismatch);
      return false;
    }
  }
  std::printf(kNoAnswer);
  return false;
}

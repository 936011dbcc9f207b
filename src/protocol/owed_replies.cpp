#include "protocol/owed_replies.h"

#include "midi/reply_capture.h"
#include "platform/platform.h"
#include "protocol/statuses.h"

std::uint8_t AwaitOwedReplies(std::uint16_t& owed, std::uint16_t quietPolls) {
  for (std::uint16_t quiet = 0; owed != 0 && quiet < quietPolls;) {
    if (ReplyLength() > 1) {
      --owed;
      quiet = 0;
      const std::uint8_t status = TakeReplyStatus();
      if (status != kStatusAccepted) return status;
      continue;
    }
    Sleep(1);
    ++quiet;
  }
  return kStatusAccepted;
}

void SetAsideOwedReplies(std::uint16_t owed, std::uint16_t quietPolls) {
  // Each refusal that comes back is a reply all the same: go on for the rest.
  while (owed != 0 && AwaitOwedReplies(owed, quietPolls) != kStatusAccepted) {
  }
}

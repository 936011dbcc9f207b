#include "protocol/handshake.h"

#include <cstdio>
#include <cstring>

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
#include "shared/model_config.h"

namespace {

constexpr std::uint16_t kAttempts = 20;  // counted down before each try: 19 requests
constexpr std::uint16_t kPollsPerAttempt = 100;

}  // namespace

bool RunHandshake(std::uint8_t modelCode) {
  std::uint8_t request[sizeof kUpdateRequest];
  std::memcpy(request, kUpdateRequest, sizeof request);

  std::uint16_t sent = 0;
  for (std::uint16_t attempt = kAttempts; --attempt != 0;) {
    ++sent;
    TraceRequest();
    const bool out = SendSysEx(request, sizeof request) == 0;
    // Any length stops the polls; only a length above 1 is a reply.
    const std::uint16_t polls = PollsWithTransport(kPollsPerAttempt);
    for (std::uint16_t poll = 0;
         out && poll < polls && ReplyLength() == 0 && !MidiPortLost() && !ModuleNoticed(); ++poll)
      PauseForReply(1);
    // The module gone or another program on our input: whatever came is
    // not the module's answer, and no later request would be either.
    if (EndedByNotice("")) return false;
    if (!out || (ReplyLength() <= 1 && MidiPortLost())) {
      return FailWith(MidiPortLost() ? LostPortMessage() : kOutputMissingMessage);
    }
    if (ReplyLength() > 1) {
      const std::uint8_t status = TakeReplyStatus();
      TraceRequestAnswer(status, status == modelCode          ? "this kit's model"
                                 : status == kStatusResetting ? "resetting"
                                                              : "another model");
      if (status == modelCode) {
        // Earlier requests may still be answered: those answers must not be
        // taken for the first record's.
        SetAsideOwedReplies(static_cast<std::uint16_t>(sent - 1),
                            PollsWithTransport(2 * (1 + kPollsPerAttempt)));
        return !EndedByNotice("");
      }
      return FailWith(status == kStatusResetting ? kResettingMessage : kMismatchMessage);
    }
    TraceRequestUnanswered();
  }
  return FailWith(kNoAnswerMessage);
}

// The one input buffer that catches the device's replies, and its length.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

constexpr std::uint16_t kReplyBufferSize = 200;
constexpr std::uint16_t kLostStatusSlots = 4;

struct ReplyCapture {
  std::uint8_t buffer[kReplyBufferSize];
  MIDIHDR header;
  // Stored with release after the message's bytes; read with acquire.
  std::atomic<std::uint16_t> length;
  // The one buffer keeps only the newest message: a reply overwritten before
  // it was taken leaves only its status, kept here by the input thread.
  std::uint8_t storedStatus;  // byte 1 of the reply stored last (input thread only)
  std::uint8_t lostStatuses[kLostStatusSlots];
  std::atomic<std::uint16_t> lostCount;  // goes up with release after its slot is written
  // Replies overwritten by one of the same status: a copy, or two replies
  // that said the same.
  std::atomic<std::uint16_t> mergedCount;
};

extern ReplyCapture g_replyCapture;

void CALLBACK MidiInCallback(HMIDIIN port, UINT notice, DWORD_PTR instance, DWORD_PTR param1,
                             DWORD_PTR param2);

// The reply length as the readers compare it (signed 16-bit).
std::int16_t ReplyLength();

// Takes the reply: length back to 0 first, then byte 1 of the buffer.
std::uint8_t TakeReplyStatus();

// Replies that a later message overwrote or cut short before they were
// taken. The reader keeps seen, the count it had read last: a call answers
// whether any reply lost since had a status other than kept (or whether more
// were lost than the capture remembers), and brings seen up to date.
bool LostReplyOtherThan(std::uint8_t kept, std::uint16_t& seen);
std::uint16_t LostReplyCount();
// Replies overwritten before they were taken by one of the same status.
std::uint16_t MergedReplyCount();

// The one input buffer the port fills, the device's reply put together from
// it, and the reply's length.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

constexpr std::uint16_t kReplyBufferSize = 200;
// The main thread's polls (1 ms each) that the input may go without a buffer
// before it counts as lost.
constexpr std::uint16_t kBufferlessPolls = 100;

struct ReplyCapture {
  // The last whole reply, F0 to F7, real-time bytes left out.
  std::uint8_t buffer[kReplyBufferSize];
  // What the port writes into; header points here.
  std::uint8_t incoming[kReplyBufferSize];
  MIDIHDR header;
  // Stored with release after the reply's bytes; read with acquire.
  std::atomic<std::uint16_t> length;
  // A reply may come in several buffers: its bytes so far (input thread only).
  std::uint8_t partial[kReplyBufferSize];
  std::uint16_t partialLength;
  bool inReply;
  // A reply overwritten before it was taken by one of another status is
  // counted as lost: every lost word counts, whatever it said.
  std::uint8_t storedStatus;  // byte 1 of the reply stored last (input thread only)
  std::atomic<std::uint16_t> lostCount;
  // Replies overwritten by one of the same status: a copy, or two replies
  // that said the same.
  std::atomic<std::uint16_t> mergedCount;
  std::uint16_t bufferlessPolls;  // main thread only
};

extern ReplyCapture g_replyCapture;

void CALLBACK MidiInCallback(HMIDIIN port, UINT notice, DWORD_PTR instance, DWORD_PTR param1,
                             DWORD_PTR param2);

// The reply length as the readers compare it (signed 16-bit). Called at each
// of the main thread's polls: a buffer the input thread could not queue
// again is tried here too.
std::int16_t ReplyLength();

// Takes the reply: length back to 0 first, then byte 1 of the buffer.
std::uint8_t TakeReplyStatus();

// Replies that a later message of another status overwrote before they were taken.
std::uint16_t LostReplyCount();
// Replies overwritten before they were taken by one of the same status.
std::uint16_t MergedReplyCount();

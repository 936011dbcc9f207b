// The one input buffer that catches the device's replies, and its length.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

constexpr std::uint16_t kReplyBufferSize = 200;

struct ReplyCapture {
  std::uint8_t buffer[kReplyBufferSize];
  MIDIHDR header;
  // Stored with release after the message's bytes; read with acquire.
  std::atomic<std::uint16_t> length;
};

extern ReplyCapture g_replyCapture;

void CALLBACK MidiInCallback(HMIDIIN port, UINT notice, DWORD_PTR instance, DWORD_PTR param1,
                             DWORD_PTR param2);

// The reply length as the readers compare it (signed 16-bit).
std::int16_t ReplyLength();

// Takes the reply: length back to 0 first, then byte 1 of the buffer.
std::uint8_t TakeReplyStatus();

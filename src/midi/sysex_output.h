// Framing and sending System Exclusive messages; the hex text of bytes.
#pragma once

#include <cstdint>

constexpr std::uint16_t kMaxSysExPayload = 46;

#ifndef KORVANEL_RELEASE_STEP_MS
#define KORVANEL_RELEASE_STEP_MS 1
#endif
// A port still holding a message is asked again after a pause of this many
// ms. A driver that sends on a thread of its own finishes a message a moment
// after midiOutLongMsg returns, so every chunk pays about one step: 1 ms, not
// the 100 ms that made a 64 KB kit take five minutes.
constexpr std::uint32_t kReleaseStepMs = KORVANEL_RELEASE_STEP_MS;
static_assert(kReleaseStepMs >= 1 && kReleaseStepMs <= 5000, "a release step of 1 to 5000 ms");
// About 5 s of a port that will not let go before it is reset.
constexpr std::uint32_t kReleaseTries = 5000 / kReleaseStepMs;

// Sends F0, the payload, F7 as one long message and waits until the port has
// let go of it. 0 when sent; any other value when it was not.
std::uint16_t SendSysEx(const std::uint8_t* data, std::uint16_t length);

// Two upper-case hex digits of value into out[0] and out[1].
void ByteToHex(std::uint8_t value, char* out);

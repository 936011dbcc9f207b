// Framing and sending System Exclusive messages; the hex text of bytes.
#pragma once

#include <cstdint>

constexpr std::uint16_t kMaxSysExPayload = 46;

// Sends F0, the payload, F7 as one long message and waits until the port has
// let go of it. 0 when sent; any other value when it was not.
std::uint16_t SendSysEx(const std::uint8_t* data, std::uint16_t length);

// Two upper-case hex digits of value into out[0] and out[1].
void ByteToHex(std::uint8_t value, char* out);

// Framing and sending System Exclusive messages; the hex text of bytes.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr std::uint16_t kMaxSysExPayload = 46;

// A port that answers MIDIERR_NOTREADY is busy, not lost: the call is made
// again after a 1 ms pause, for up to this many pauses (and 1 s) a message.
constexpr std::uint32_t kBusyTries = 1000;
// Up to 5 s for the port to let go of a message: the driver's MOM_DONE is
// awaited, and a header it has marked done but will not yet release is
// asked again after each 1 ms pause.
constexpr std::uint32_t kReleaseLimitMs = 5000;
constexpr std::uint32_t kReleaseTries = kReleaseLimitMs;

// Sends F0, the payload, F7 as one long message and waits until the port has
// let go of it. 0 when sent; MIDIERR_STILLPLAYING when the port still held
// it after the limit (it stays the port's until the close resets it);
// MIDIERR_NODEVICE once the system has said the device is gone; otherwise
// the refusal of the system.
std::uint16_t SendSysEx(const std::uint8_t* data, std::uint16_t length);

// When the pause after a chunk whose send returned at sentAt ends: a
// millisecond after it, or where the MIDI system keeps the millisecond on the
// wire itself, a millisecond after the last pause's end while the chunk
// followed that pause at once. Kept by the open output from chunk to chunk.
std::uint64_t ChunkPauseEnd(std::uint64_t sentAt);

// The output port's notices: MOM_DONE wakes the wait for the release,
// MOM_CLOSE says the device is gone.
void CALLBACK MidiOutCallback(HMIDIOUT port, UINT notice, DWORD_PTR instance, DWORD_PTR param1,
                              DWORD_PTR param2);

// Two upper-case hex digits of value into out[0] and out[1].
void ByteToHex(std::uint8_t value, char* out);

// The statuses the device answers with, and how much of a record one chunk carries.
#pragma once

#include <cstdint>

inline constexpr std::uint8_t kStatusResetting = 0x15;
inline constexpr std::uint8_t kStatusAccepted = 0x1A;
inline constexpr std::uint8_t kStatusCrcError = 0x20;
inline constexpr std::uint8_t kStatusDamaged = 0x21;
inline constexpr std::uint8_t kStatusDamagedToo = 0x22;
inline constexpr std::uint8_t kStatusVerifyError = 0x24;
inline constexpr std::uint8_t kStatusEraseError = 0x25;
inline constexpr std::uint8_t kStatusFinished = 0x77;

// Bytes of a record per chunk message: 46 characters of hex text.
inline constexpr std::uint16_t kChunkBytes = 23;

// A status in plain words, for the trace: the model code answers the
// handshake; a value with no reaction of its own is said to be one.
inline const char* StatusMeaning(std::uint8_t status) {
  switch (status) {
    case kStatusResetting:
      return "resetting";
    case kStatusAccepted:
      return "accepted";
    case kStatusCrcError:
      return "CRC error";
    case kStatusDamaged:
    case kStatusDamagedToo:
      return "damaged";
    case kStatusVerifyError:
      return "verify error";
    case kStatusEraseError:
      return "erase error";
    case kStatusFinished:
      return "update finished";
    default:
      return "no message of its own";
  }
}

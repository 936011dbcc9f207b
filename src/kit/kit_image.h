// The kit file's values as loaded: what the validation walks and the transfer sends.
#pragma once

#include <cstddef>
#include <cstdint>

// Twice the range of the 16-bit count, so a record that starts anywhere below
// the count lies wholly inside the buffer whatever its length field says.
constexpr std::size_t kKitImageSize = 131072;

struct KitImage {
  std::uint8_t bytes[kKitImageSize];
  std::uint16_t count;  // bytes loaded, at most 65535
};

// The driver's working state: fixed storage for the whole run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// Twice the range of the 16-bit count, so a record that starts anywhere below
// the count lies wholly inside the buffer whatever its length field says.
constexpr std::size_t kKitImageSize = 131072;

// Room for the longest bare name the platform's search yields.
constexpr std::size_t kKitFileNameSize = MAX_PATH;

struct KitImage {
  std::uint8_t bytes[kKitImageSize];
  std::uint16_t count;  // bytes loaded, at most 65535
};

struct WorkingState {
  char KitFileName[kKitFileNameSize];
  KitImage image;
  std::uint8_t ModelCode;
};

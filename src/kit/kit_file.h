// Finding the kit file, testing its name and reading its hex text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "kit/kit_image.h"

// Room for the longest bare name the directory search yields: its name field
// is 260 bytes (MAX_PATH) on every platform, which the loader checks.
constexpr std::size_t kKitFileNameSize = 260;

// Fills the name field, the image and the model code; prints its own messages.
bool LoadKitFile(char (&kitFileName)[kKitFileNameSize], KitImage& image, std::uint8_t& modelCode);

// Reads one value from the stream; false when no value can be read there.
// Leaves the stream on the first byte the value did not use.
bool ReadHexValue(std::FILE* file, std::uint32_t* value);

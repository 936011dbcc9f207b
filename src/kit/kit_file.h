// Finding the kit file, testing its name and reading its hex text.
#pragma once

#include <cstdint>
#include <cstdio>

#include "driver/working_state.h"

// Fills KitFileName, ModelCode and the image; prints its own messages.
bool LoadKitFile(WorkingState& state);

// Reads one value from the stream; false when no value can be read there.
// Leaves the stream on the first byte the value did not use.
bool ReadHexValue(std::FILE* file, std::uint32_t* value);

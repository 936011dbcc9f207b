#pragma once

#include <cstdint>

// Asks the device who it is; true when it answers with modelCode, the kit's.
bool RunHandshake(std::uint8_t modelCode);

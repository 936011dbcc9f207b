// Records of the kit image and their validation.
#pragma once

#include <cstdint>

#include "driver/working_state.h"

// Size of the record at offset: its big-endian length plus 2, modulo 65536.
std::uint16_t KitRecordSize(const KitImage& image, std::uint16_t offset);

// Walks every record and tests its checksum; prints its own message.
bool ValidateKitImage(const KitImage& image);

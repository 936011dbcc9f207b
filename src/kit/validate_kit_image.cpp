#include "kit/kit_record.h"
std::uint16_t KitRecordSize(const KitImage& image, std::uint16_t offset) { return static_cast<std::uint16_t>(image.bytes[offset] * 256 + image.bytes[offset + 1] + 2); }
bool ValidateKitImage(const KitImage&) { return true; }

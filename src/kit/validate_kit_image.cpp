#include <cstdint>
#include <cstdio>

#include "kit/kit_messages.h"
#include "kit/kit_record.h"

namespace {

std::uint16_t RecordLength(const KitImage& image, std::uint32_t offset) {
  return static_cast<std::uint16_t>(image.bytes[offset] << 8 | image.bytes[offset + 1]);
}

}  // namespace

std::uint16_t KitRecordSize(const KitImage& image, std::uint16_t offset) {
  return static_cast<std::uint16_t>(RecordLength(image, offset) + 2);
}

bool ValidateKitImage(const KitImage& image) {
  const std::uint32_t count = image.count;
  // A file from which nothing could be read holds no firmware: sending
  // nothing and calling it a success would be a false verdict.
  if (count == 0) {
    std::printf("%s", kUpgradeFileErrorMessage);
    return false;
  }
  std::uint32_t offset = 0;
  while (offset < count) {
    // A record must have room for its length field before that is read, and
    // must end within the loaded bytes: beyond the count nothing was loaded,
    // and a length of 65534 would otherwise keep the walk on one record.
    if (offset + 2 > count) {
      std::printf("%s", kUpgradeFileErrorMessage);
      return false;
    }
    const std::uint32_t length = RecordLength(image, offset);
    if (length < 2 || offset + length + 2 > count) {
      std::printf("%s", kUpgradeFileErrorMessage);
      return false;
    }

    std::uint16_t sum = 0;
    for (std::uint32_t i = offset + 2; i < offset + length; ++i) {
      sum = static_cast<std::uint16_t>(sum + image.bytes[i]);
    }
    const std::uint16_t checksum =
        static_cast<std::uint16_t>(image.bytes[offset + length] | image.bytes[offset + length + 1] << 8);
    if (static_cast<std::uint16_t>(sum + checksum) != 0) {
      std::printf("%s", kUpgradeFileErrorMessage);
      return false;
    }

    offset += length + 2;
  }
  return true;
}

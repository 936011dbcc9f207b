#include "kit/kit_file.h"
#include "kit/kit_values.h"

namespace {

// The count is 16 bits wide; one value more would wrap it.
constexpr std::uint16_t kMaxKitValues = 65535;

}  // namespace

KitReading ReadKitValues(std::FILE* file, KitImage& image, bool wantOffset) {
  KitReading reading;
  image.count = 0;
  long place = -1;
  for (;;) {
    std::uint32_t value;
    const ValueEnd end = ReadHexValueOrStop(file, &value, wantOffset ? &place : nullptr);
    if (end == ValueEnd::EndOfText) return reading;
    if (end == ValueEnd::NotAValue) {
      reading.stop = ReadingStop::NotAValue;
      reading.stopOffset = place;
      return reading;
    }
    if (image.count == kMaxKitValues) {
      reading.stop = ReadingStop::TooManyValues;
      return reading;
    }
    image.bytes[image.count] = static_cast<std::uint8_t>(value & 0xFF);
    ++image.count;
  }
}

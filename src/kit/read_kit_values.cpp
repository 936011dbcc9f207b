#include "kit/kit_file.h"
#include "kit/kit_values.h"

namespace {

// The count is 16 bits wide; one value more would wrap it.
constexpr std::uint16_t kMaxKitValues = 65535;

// The values read on past a stop: as many as a kit can hold, which is room
// for the rest of any kit cut short. Fixed storage, as the image is.
struct ReadOn {
  std::uint8_t values[kMaxKitValues];
  std::uint16_t sums[kMaxKitValues + 1];  // 16-bit sums of the values before each
  long places[kMaxKitValues];             // file offsets, when asked for
};
ReadOn g_readOn;

// Reads on to the end of the text, passing over each byte where no value
// can be read, and looks for a record anywhere in what it reads.
void ReadOnPastTheStop(std::FILE* file, bool wantOffset, KitReading& reading) {
  std::uint32_t count = 0;
  long place = -1;
  // The byte the stopped value did not use is the first passed over.
  if (std::getc(file) == EOF) return;
  while (count < kMaxKitValues) {
    std::uint32_t value;
    const ValueEnd end = ReadHexValueOrStop(file, &value, wantOffset ? &place : nullptr);
    if (end == ValueEnd::EndOfText) break;
    if (end == ValueEnd::NotAValue) {
      if (std::getc(file) == EOF) break;
      continue;
    }
    g_readOn.values[count] = static_cast<std::uint8_t>(value & 0xFF);
    g_readOn.places[count] = place;
    g_readOn.sums[count + 1] = static_cast<std::uint16_t>(g_readOn.sums[count] + g_readOn.values[count]);
    ++count;
  }
  const std::uint8_t* v = g_readOn.values;
  for (std::uint32_t at = 0; at + 4 <= count; ++at) {
    const std::uint32_t length = std::uint32_t{v[at]} << 8 | v[at + 1];
    if (length < 2 || at + length + 2 > count) continue;
    const auto payload = static_cast<std::uint16_t>(g_readOn.sums[at + length] - g_readOn.sums[at + 2]);
    const auto checksum = static_cast<std::uint16_t>(v[at + length] | v[at + length + 1] << 8);
    if (static_cast<std::uint16_t>(payload + checksum) != 0) continue;
    reading.recordAfterStop = true;
    reading.recordAfterStopOffset = wantOffset ? g_readOn.places[at] : -1;
    reading.recordAfterStopLength = static_cast<std::uint16_t>(length);
    return;
  }
}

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
      ReadOnPastTheStop(file, wantOffset, reading);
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

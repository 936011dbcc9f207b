#include "kit/kit_file.h"
#include "kit/kit_values.h"

namespace {

// The count is 16 bits wide; one value more would wrap it.
constexpr std::uint16_t kMaxKitValues = 65535;

bool IsWhiteSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Where the value that could not be read begins, past the white space before
// it; -1 when only white space was left.
long PlaceOfStop(std::FILE* file, long before) {
  if (before < 0 || std::fseek(file, before, SEEK_SET) != 0) return -1;
  long place = before;
  int c = std::getc(file);
  for (; IsWhiteSpace(c); c = std::getc(file)) ++place;
  return c == EOF ? -1 : place;
}

}  // namespace

KitReading ReadKitValues(std::FILE* file, KitImage& image, bool wantOffset) {
  KitReading reading;
  image.count = 0;
  for (;;) {
    const long before = wantOffset ? std::ftell(file) : -1;
    std::uint32_t value;
    if (!ReadHexValue(file, &value)) {
      // A read error counts as the end of the text, as the end of the file
      // does. A lone sign or prefix at the very end is still a stop before it.
      if (wantOffset) {
        reading.stopOffset = PlaceOfStop(file, before);
        if (reading.stopOffset >= 0) reading.stop = ReadingStop::NotAValue;
      } else if (!std::feof(file) && !std::ferror(file)) {
        reading.stop = ReadingStop::NotAValue;
      }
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

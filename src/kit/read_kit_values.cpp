#include "kit/kit_file.h"
#include "kit/kit_values.h"

namespace {

// The count is 16 bits wide; one value more would wrap it.
constexpr std::uint16_t kMaxKitValues = 65535;

bool IsWhiteSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Skips the white space before the next value; false at the end of the text.
// Done here rather than left to the value's reading, so that a lone sign or
// prefix at the very end is told from white space there.
bool AtValue(std::FILE* file) {
  int c;
  do {
    c = std::getc(file);
  } while (IsWhiteSpace(c));
  if (c == EOF) return false;
  std::ungetc(c, file);
  return true;
}

}  // namespace

KitReading ReadKitValues(std::FILE* file, KitImage& image, bool wantOffset) {
  KitReading reading;
  image.count = 0;
  // A read error counts as the end of the text, as the end of the file does.
  while (AtValue(file)) {
    const long place = wantOffset ? std::ftell(file) : -1;
    std::uint32_t value;
    if (!ReadHexValue(file, &value)) {
      if (!std::ferror(file)) {
        reading.stop = ReadingStop::NotAValue;
        reading.stopOffset = place;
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
  return reading;
}

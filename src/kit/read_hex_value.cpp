#include <cstdint>
#include <cstdio>

#include "kit/kit_file.h"
#include "kit/kit_values.h"

namespace {

// Exactly these six bytes; isspace would also take locale-specific ones.
bool IsWhiteSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The digit's value, or -1 for a byte that is not a hexadecimal digit (or EOF).
int HexDigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Marks that the value ended without reading the byte after it.
constexpr int kNotRead = -2;

}  // namespace

ValueEnd ReadHexValueOrStop(std::FILE* file, std::uint32_t* value, long* place) {
  int c;
  do {
    c = std::getc(file);
  } while (IsWhiteSpace(c));
  // A read error counts as the end of the text, as the end of the file does.
  if (c == EOF) return ValueEnd::EndOfText;
  if (place != nullptr) {
    // The stream is one byte past the value's first.
    const long after = std::ftell(file);
    *place = after > 0 ? after - 1 : -1;
  }

  // The sign and the digits share two places; the prefix takes none.
  int places = 2;
  std::uint32_t magnitude = 0;
  bool digit_taken = false;
  bool negative = false;

  if (c == '-' || c == '+') {
    negative = c == '-';
    --places;
    c = std::getc(file);
  }

  if (c == '0') {
    int next = std::getc(file);
    if (next == 'x' || next == 'X') {
      c = std::getc(file);
    } else {
      // The "0" is the first digit; the byte after it is still unread.
      digit_taken = true;
      --places;
      c = next;
    }
  }

  while (places > 0) {
    int digit = HexDigitValue(c);
    if (digit < 0) break;
    magnitude = magnitude * 16 + static_cast<std::uint32_t>(digit);
    digit_taken = true;
    if (--places == 0) {
      c = kNotRead;
      break;
    }
    c = std::getc(file);
  }

  // The byte that stopped the value is the first the next call sees.
  if (c != EOF && c != kNotRead) std::ungetc(c, file);

  if (!digit_taken) return std::ferror(file) ? ValueEnd::EndOfText : ValueEnd::NotAValue;
  *value = negative ? 0u - magnitude : magnitude;
  return ValueEnd::Value;
}

bool ReadHexValue(std::FILE* file, std::uint32_t* value) {
  return ReadHexValueOrStop(file, value, nullptr) == ValueEnd::Value;
}

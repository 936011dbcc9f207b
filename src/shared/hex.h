// Bytes as two hex digits each: the one encoder of the product. The module
// reads its chunks in capitals, and the trace writes statuses the same way;
// a SHA-256 digest is written in small letters, as sha256sum prints it.
#pragma once

#include <cstddef>
#include <cstdint>

enum class HexLetters { Capital, Small };

// Writes the two digits of value to out[0] and out[1]; no terminator.
inline void PutHexDigits(std::uint8_t value, char* out, HexLetters letters = HexLetters::Capital) {
  const char* digits = letters == HexLetters::Capital ? "0123456789ABCDEF" : "0123456789abcdef";
  out[0] = digits[value >> 4];
  out[1] = digits[value & 0x0F];
}

// Writes 2 * size digits from bytes to out; no terminator.
inline void PutHexText(const std::uint8_t* bytes, std::size_t size, char* out,
                       HexLetters letters = HexLetters::Capital) {
  for (std::size_t i = 0; i < size; ++i) PutHexDigits(bytes[i], out + 2 * i, letters);
}

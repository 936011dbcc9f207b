// SHA-256 (FIPS 180-4) of a byte run: the digest that names a kit's image,
// the same whichever way its hex text is laid out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest Sha256(const std::uint8_t* bytes, std::size_t size);

// The 64 lower-case hexadecimal digits sha256sum prints.
std::string Sha256Hex(const Sha256Digest& digest);

// Building kit images and kit file text for tests and tools: records with
// their length field and checksum, whole images, and the hex text a kit file
// holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kit {

// One record: big-endian length L = payload + 2, the payload, and the
// little-endian checksum that brings the 16-bit payload sum to 0.
// Throws std::invalid_argument for a payload above 65533 bytes (L must fit 16
// bits); payloads of 65532 and 65533 bytes give the records whose 16-bit size
// wraps to 0 and 1.
std::vector<std::uint8_t> MakeRecord(const std::vector<std::uint8_t>& payload);

// The records of these payloads, back to back.
std::vector<std::uint8_t> MakeImage(const std::vector<std::vector<std::uint8_t>>& payloads);

// Records of these sizes (length field and checksum included, 4 to 65535
// each, else std::invalid_argument), their payloads pseudo-random from seed:
// the same seed gives the same image. No two records are alike, except that
// records of 4 bytes have no payload and so are all the same.
std::vector<std::uint8_t> MakeImage(const std::vector<std::size_t>& recordSizes, std::uint32_t seed);

struct TextLayout {
  std::size_t bytesPerLine = 16;  // 0: one line
  bool crlf = false;              // CR LF line ends instead of LF
};

// The image as kit file text: two upper-case hex digits per byte, separated
// by spaces, each line ended (the last one too).
std::string ToKitText(const std::vector<std::uint8_t>& image, const TextLayout& layout = {});

}  // namespace kit

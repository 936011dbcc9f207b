#include "kit_builder.h"

#include <set>
#include <stdexcept>

namespace kit {
namespace {

constexpr std::size_t kMaxPayload = 65533;     // L = payload + 2 must fit 16 bits
constexpr std::size_t kRecordOverhead = 4;     // length field and checksum
constexpr std::size_t kMaxRecordSize = 65535;  // the updater's 16-bit record size

// splitmix64: small, and the same sequence on every platform and library.
class ByteSource {
 public:
  explicit ByteSource(std::uint32_t seed) : state_(seed) {}
  std::uint8_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint8_t>((z ^ (z >> 31)) >> 56);
  }

 private:
  std::uint64_t state_;
};

}  // namespace

std::vector<std::uint8_t> MakeRecord(const std::vector<std::uint8_t>& payload) {
  if (payload.size() > kMaxPayload) throw std::invalid_argument("record payload above 65533 bytes");
  const std::size_t length = payload.size() + 2;
  unsigned sum = 0;
  for (std::uint8_t b : payload) sum += b;
  const unsigned checksum = (0x10000u - (sum & 0xFFFFu)) & 0xFFFFu;

  std::vector<std::uint8_t> record;
  record.reserve(payload.size() + kRecordOverhead);
  record.push_back(static_cast<std::uint8_t>(length >> 8));
  record.push_back(static_cast<std::uint8_t>(length & 0xFF));
  record.insert(record.end(), payload.begin(), payload.end());
  record.push_back(static_cast<std::uint8_t>(checksum & 0xFF));
  record.push_back(static_cast<std::uint8_t>(checksum >> 8));
  return record;
}

std::vector<std::uint8_t> MakeImage(const std::vector<std::vector<std::uint8_t>>& payloads) {
  std::vector<std::uint8_t> image;
  for (const auto& payload : payloads) {
    const auto record = MakeRecord(payload);
    image.insert(image.end(), record.begin(), record.end());
  }
  return image;
}

std::vector<std::uint8_t> MakeImage(const std::vector<std::size_t>& recordSizes, std::uint32_t seed) {
  ByteSource source(seed);
  std::set<std::vector<std::uint8_t>> made;
  std::vector<std::uint8_t> image;
  for (std::size_t size : recordSizes) {
    if (size < kRecordOverhead || size > kMaxRecordSize)
      throw std::invalid_argument("record size outside 4 to 65535");
    std::vector<std::uint8_t> payload(size - kRecordOverhead);
    // A clash is only likely for payloads of a byte or two; a few draws settle it.
    for (int draw = 0; draw < 64; ++draw) {
      for (auto& b : payload) b = source.Next();
      if (payload.empty() || made.count(payload) == 0) break;
    }
    made.insert(payload);
    const auto record = MakeRecord(payload);
    image.insert(image.end(), record.begin(), record.end());
  }
  return image;
}

std::string ToKitText(const std::vector<std::uint8_t>& image, const TextLayout& layout) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const char* lineEnd = layout.crlf ? "\r\n" : "\n";
  std::string text;
  text.reserve(image.size() * 3 + image.size() / 8 + 2);
  for (std::size_t i = 0; i < image.size(); ++i) {
    const bool lineStart = layout.bytesPerLine == 0 ? i == 0 : i % layout.bytesPerLine == 0;
    if (!lineStart)
      text += ' ';
    else if (i != 0)
      text += lineEnd;
    text += kDigits[image[i] >> 4];
    text += kDigits[image[i] & 0x0F];
  }
  if (!image.empty()) text += lineEnd;
  return text;
}

}  // namespace kit

#include "kit/kit_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The records of an image, found by their length fields.
std::vector<Bytes> Records(const Bytes& image) {
  std::vector<Bytes> records;
  for (std::size_t at = 0; at + 1 < image.size();) {
    const std::size_t size = ((std::size_t{image[at]} << 8) | image[at + 1]) + 2;
    records.emplace_back(image.begin() + static_cast<std::ptrdiff_t>(at),
                         image.begin() + static_cast<std::ptrdiff_t>(std::min(at + size, image.size())));
    at += size;
  }
  return records;
}

bool ChecksumPasses(const Bytes& record) {
  unsigned sum = 0;
  for (std::size_t i = 2; i + 2 < record.size(); ++i) sum += record[i];
  sum += record[record.size() - 2] | (unsigned{record.back()} << 8);
  return (sum & 0xFFFF) == 0;
}

TEST(KitBuilderTest, MakeRecordGivesTheWorkedRecords) {
  struct Case {
    Bytes payload;
    Bytes record;
  };
  const Case cases[] = {
      {{}, {0x00, 0x02, 0x00, 0x00}},
      {{0x12, 0x34}, {0x00, 0x04, 0x12, 0x34, 0xBA, 0xFF}},
      {{0xFF, 0xFF, 0xFF}, {0x00, 0x05, 0xFF, 0xFF, 0xFF, 0x03, 0xFD}},
  };
  for (const auto& c : cases) EXPECT_EQ(kit::MakeRecord(c.payload), c.record);

  // The sum wraps at 16 bits: 300 bytes of 0xFF sum to 0x2AD4 modulo 65536.
  const Bytes big = kit::MakeRecord(Bytes(300, 0xFF));
  ASSERT_EQ(big.size(), 304u);
  EXPECT_EQ(big[0], 0x01);
  EXPECT_EQ(big[1], 0x2E);
  EXPECT_EQ(big[302], 0x2C);
  EXPECT_EQ(big[303], 0xD5);

  EXPECT_EQ(kit::MakeRecord(Bytes(65533, 0x01)).size(), 65537u);
  EXPECT_THROW(kit::MakeRecord(Bytes(65534, 0x01)), std::invalid_argument);
}

TEST(KitBuilderTest, ImageFromPayloadsIsTheRecordsBackToBack) {
  EXPECT_EQ(kit::MakeImage({{0x12, 0x34}, {}}),
            (Bytes{0x00, 0x04, 0x12, 0x34, 0xBA, 0xFF, 0x00, 0x02, 0x00, 0x00}));
  EXPECT_TRUE(kit::MakeImage(std::vector<Bytes>{}).empty());
}

TEST(KitBuilderTest, SeededImageHasTheSizesSoundAndDistinctRecords) {
  const std::vector<std::size_t> sizes = {4, 5, 5, 5, 23, 24, 46, 50, 300};
  const Bytes image = kit::MakeImage(sizes, 7);

  const auto records = Records(image);
  ASSERT_EQ(records.size(), sizes.size());
  std::set<Bytes> distinct;
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].size(), sizes[i]);
    EXPECT_TRUE(ChecksumPasses(records[i]));
    distinct.insert(records[i]);
  }
  EXPECT_EQ(distinct.size(), records.size());

  EXPECT_EQ(kit::MakeImage(sizes, 7), image);
  EXPECT_NE(kit::MakeImage(sizes, 8), image);
  EXPECT_THROW(kit::MakeImage({3}, 1), std::invalid_argument);
  EXPECT_EQ(kit::MakeImage({65535}, 1).size(), 65535u);
  EXPECT_THROW(kit::MakeImage({65536}, 1), std::invalid_argument);
}

TEST(KitBuilderTest, KitTextLayouts) {
  Bytes seventeen(17);
  for (std::size_t i = 0; i < seventeen.size(); ++i) seventeen[i] = static_cast<std::uint8_t>(i * 0x11);
  const std::string firstLine = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF";

  struct Case {
    const char* name;
    Bytes image;
    kit::TextLayout layout;
    std::string text;
  };
  const Case cases[] = {
      {"empty", {}, {}, ""},
      {"one line", {0x00, 0x2A, 0xFF}, {}, "00 2A FF\n"},
      {"break after 16", seventeen, {}, firstLine + "\n10\n"},
      {"crlf", seventeen, {16, true}, firstLine + "\r\n10\r\n"},
      {"four per line", {1, 2, 3, 4, 5}, {4, false}, "01 02 03 04\n05\n"},
      {"no breaks", {0xAB, 0xCD}, {0, false}, "AB CD\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(kit::ToKitText(c.image, c.layout), c.text) << c.name;
}

}  // namespace

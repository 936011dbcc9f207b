/*
 * Checks which kit images ValidateKitImage accepts, what it prints, and how KitRecordSize turns a
 * length field into a size. An image is a run of records: a two-byte length, high byte first, that
 * counts itself and the payload; the payload; then a two-byte checksum, low byte first. The
 * payload's sum and the checksum must add up to 0 modulo 65536. The fixture's tests load bytes,
 * validate them, then look at the text and the result together.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kit/kit_builder.h"
#include "kit/kit_record.h"
#include "kit/kit_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The whole output is compared with this, so a message printed twice fails as surely as a missing
// one.
constexpr char kRefused[] = "Error: The upgrade file is error!\n\n";

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class ValidateKitImageTest : public testing::Test {
 protected:
  // Loads these bytes as the image; the buffer beyond them holds `beyond`,
  // which is what an unguarded walk past the count would read.
  void Load(const Bytes& bytes, std::uint8_t beyond = 0) {
    // The fill comes first because it covers the entire buffer, and it also wipes what an earlier
    // Load in the same test left there.
    std::memset(image_->bytes, beyond, sizeof image_->bytes);
    // An empty vector may give a null data pointer, which memcpy must not get even for zero bytes.
    if (!bytes.empty()) std::memcpy(image_->bytes, bytes.data(), bytes.size());
    image_->count = static_cast<std::uint16_t>(bytes.size());
  }

  // Validates; returns what was printed.
  std::string Validate() {
    // The result lands in passed_ as a side effect, so a test must call this before it reads
    // passed_.
    return PrintedBy([&] { passed_ = ValidateKitImage(*image_); });
  }

  std::unique_ptr<KitImage> image_ = std::make_unique<KitImage>();
  bool passed_ = false;
};

TEST_F(ValidateKitImageTest, WorkedRecords) {
  struct Case {
    const char* what;
    Bytes record;
    bool passes;
  };
  // Length 0x012E is 302, for 300 payload bytes. Their sum is 300 * 255 = 76500 = 0x12AD4, kept as
  // 0x2AD4, and 0x10000 - 0x2AD4 = 0xD52C is stored as 2C D5.
  Bytes wrapping{0x01, 0x2E};
  wrapping.insert(wrapping.end(), 300, 0xFF);
  wrapping.insert(wrapping.end(), {0x2C, 0xD5});
  // In "two bytes", 0x12 + 0x34 = 0x46 and 0x10000 - 0x46 = 0xFFBA, stored as BA FF. The length
  // bytes are not part of the sum.
  const Case cases[] = {
      {"no payload", {0x00, 0x02, 0x00, 0x00}, true},
      {"two bytes", {0x00, 0x04, 0x12, 0x34, 0xBA, 0xFF}, true},
      {"three bytes", {0x00, 0x05, 0xFF, 0xFF, 0xFF, 0x03, 0xFD}, true},
      {"checksum high byte first", {0x00, 0x04, 0x12, 0x34, 0xFF, 0xBA}, false},
      {"no payload, checksum not 0", {0x00, 0x02, 0x01, 0x00}, false},
      {"sum wraps at 16 bits", wrapping, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load(c.record);
    EXPECT_EQ(Validate(), c.passes ? "" : kRefused);
    EXPECT_EQ(passed_, c.passes);
  }
}

TEST_F(ValidateKitImageTest, EmptyImageIsRefused) {
  Load({});
  EXPECT_EQ(Validate(), kRefused);
  EXPECT_FALSE(passed_);
}

TEST_F(ValidateKitImageTest, RecordsEndingExactlyAtTheCountPass) {
  Load(kit::MakeRecord(Bytes(65531, 0xA5)));  // one record fills the largest image
  // The count has 16 bits, so a single byte more would wrap it to 0.
  ASSERT_EQ(image_->count, 65535);
  EXPECT_EQ(Validate(), "");
  EXPECT_TRUE(passed_);

  Load(Concat({kit::MakeRecord({1, 2, 3}), kit::MakeRecord({}), kit::MakeRecord(Bytes(500, 0x80))}));
  EXPECT_EQ(Validate(), "");
  EXPECT_TRUE(passed_);
}

// The third record is bad too, so a walk that went on past the second would
// print the message a second time.
TEST_F(ValidateKitImageTest, FirstBadRecordEndsTheWalk) {
  Bytes second = kit::MakeRecord({0x10, 0x20});
  // Only the checksum's last byte changes, so the record's borders stay right and the sum alone is
  // at fault.
  second.back() ^= 0x01;
  Bytes third = kit::MakeRecord({0x05});
  third.back() ^= 0x01;
  Load(Concat({kit::MakeRecord({0x01}), second, third}));
  EXPECT_EQ(Validate(), kRefused);
  EXPECT_FALSE(passed_);
}

TEST_F(ValidateKitImageTest, AnyChangedPayloadOrChecksumByteFails) {
  Bytes good;
  std::vector<bool> is_length_field;
  for (const Bytes& record :
       {kit::MakeRecord({0x00, 0x7F, 0xFF}), kit::MakeRecord({0x42}), kit::MakeRecord({})}) {
    for (std::size_t i = 0; i < record.size(); ++i) is_length_field.push_back(i < 2);
    good.insert(good.end(), record.begin(), record.end());
  }
  Load(good);
  // Without a good starting image the refusals below would prove nothing about the changed byte.
  ASSERT_EQ(Validate(), "");
  for (std::size_t i = 0; i < good.size(); ++i) {
    // A changed length moves the record's borders instead of upsetting its sum.
    if (is_length_field[i]) continue;
    // None of these is 0 modulo 256, so the byte really changes even where the addition wraps, as
    // in 0xFF + 0x01 = 0x00.
    for (int delta : {0x01, 0x80, 0xFF}) {
      Bytes changed = good;
      changed[i] = static_cast<std::uint8_t>(changed[i] + delta);
      Load(changed);
      EXPECT_EQ(Validate(), kRefused) << "byte " << i << " + " << delta;
    }
  }
}

// Records that are not well-formed. Each would pass an unguarded walk: its
// checksum word reads as right from where that walk would take it.
TEST_F(ValidateKitImageTest, MalformedRecordsAreRefused) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::uint8_t beyond;
  };
  // In the fifth case the filler 0xFF would complete the checksum 0xFFBA, so only the count shows
  // that the record is cut short.
  const Case cases[] = {
      {"L = 0", {0x00, 0x00, 0x00, 0x00}, 0x00},
      {"L = 1", {0x00, 0x01, 0x00, 0x00, 0x00}, 0x00},
      {"L = 65534, size 0: the walk would stay on it", {0xFF, 0xFE, 0x00, 0x00}, 0x00},
      {"L = 65535, size 1", {0xFF, 0xFF, 0x00, 0x00}, 0x00},
      {"checksum's high byte beyond the count", {0x00, 0x04, 0x12, 0x34, 0xBA}, 0xFF},
      {"length says more than was loaded", Concat({kit::MakeRecord({}), {0x00, 0x10, 0x00, 0x00}}), 0x00},
      {"record starts at the last byte", Concat({kit::MakeRecord({}), {0x00}}), 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load(c.bytes, c.beyond);
    EXPECT_EQ(Validate(), kRefused);
    EXPECT_FALSE(passed_);
  }
}

TEST(KitRecordSizeTest, LengthPlusTwoWrappingAt16Bits) {
  auto image = std::make_unique<KitImage>();
  // Five length fields side by side, not whole records: 0xFFFD + 2 is the largest size, 65535,
  // while 0xFFFE and 0xFFFF wrap to 0 and 1.
  const std::uint8_t bytes[] = {0x00, 0x02, 0x01, 0x2E, 0xFF, 0xFD, 0xFF, 0xFE, 0xFF, 0xFF};
  std::memcpy(image->bytes, bytes, sizeof bytes);
  image->count = sizeof bytes;
  EXPECT_EQ(KitRecordSize(*image, 0), 4);
  EXPECT_EQ(KitRecordSize(*image, 2), 0x130);
  EXPECT_EQ(KitRecordSize(*image, 4), 65535);
  EXPECT_EQ(KitRecordSize(*image, 6), 0);
  EXPECT_EQ(KitRecordSize(*image, 8), 1);
}

}  // namespace

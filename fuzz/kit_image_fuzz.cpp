// An arbitrary kit image (the input is its loaded bytes, and its length the
// count) through validation. The buffer past the count is made unreadable,
// so a verdict that rests on bytes that were never loaded is an error. An
// image that passes is walked as the transfer walks it: every record must
// lie within the loaded bytes and keep its checksum, and the records must end
// exactly at the count. An image that fails must fail at a record that is
// really bad, after records that are all sound.
#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kit/kit_image.h"
#include "kit/kit_record.h"

namespace {

[[noreturn]] void Fault(const char* what, std::uint32_t offset) {
  std::fprintf(stderr, "kit image: %s (offset %u)\n", what, offset);
  std::abort();
}

KitImage& Image() {
  static const std::unique_ptr<KitImage> image = std::make_unique<KitImage>();
  return *image;
}

// The payload sum plus the checksum word, low byte first, of the record of
// size bytes at offset, all of it within the loaded bytes.
std::uint16_t RecordSum(const KitImage& image, std::uint32_t offset, std::uint32_t size) {
  std::uint32_t sum = 0;
  for (std::uint32_t i = offset + 2; i < offset + size - 2; ++i) sum += image.bytes[i];
  sum += image.bytes[offset + size - 2] | image.bytes[offset + size - 1] << 8;
  return static_cast<std::uint16_t>(sum);
}

struct Seen {
  std::uint32_t offset;
  std::uint32_t length;
};

void Remember(const RecordView& record, void* context) {
  static_cast<std::vector<Seen>*>(context)->push_back({record.offset, record.length});
}

// The transfer's walk over an image that passed: 16-bit offsets that advance
// by KitRecordSize while they are below the count.
void WalkAsTheTransfer(const KitImage& image, const std::vector<Seen>& visited) {
  std::uint16_t offset = 0;
  std::size_t records = 0;
  while (offset < image.count) {
    const std::uint16_t size = KitRecordSize(image, offset);
    if (size < 4) Fault("a passing image holds a record too short for its own fields", offset);
    if (std::uint32_t{offset} + size > image.count)
      Fault("a passing image holds a record past the count", offset);
    if (RecordSum(image, offset, size) != 0)
      Fault("a passing image holds a record whose checksum fails", offset);
    if (records >= visited.size() || visited[records].offset != offset ||
        visited[records].length + 2 != size) {
      Fault("the records visited are not those the transfer sends", offset);
    }
    ++records;
    offset = static_cast<std::uint16_t>(offset + size);
  }
  if (offset != image.count) Fault("the records of a passing image do not end at the count", offset);
  if (records != visited.size()) Fault("more records visited than the transfer sends", offset);
}

// Where a walk stopped at a bad record: the records before it are sound and
// lead to it, and it is bad for the reason given.
void CheckRefusal(const KitImage& image, const RecordWalk& walk) {
  const RecordView& bad = walk.bad;
  const std::uint32_t count = image.count;
  if (walk.fault == RecordFault::EmptyImage) {
    if (count != 0) Fault("an image with bytes is called empty", 0);
    return;
  }
  if (count == 0) Fault("an empty image is refused for another reason", 0);
  if (bad.number != walk.records + 1)
    Fault("the bad record's number does not follow the sound ones", bad.offset);

  std::uint32_t offset = 0;
  for (std::uint32_t n = 0; n < walk.records; ++n) {
    const std::uint32_t size = (image.bytes[offset] << 8 | image.bytes[offset + 1]) + 2u;
    if (size < 4 || offset + size > count || RecordSum(image, offset, size) != 0) {
      Fault("a record before the bad one is not sound", offset);
    }
    offset += size;
  }
  if (offset != bad.offset || offset >= count)
    Fault("the bad record is not where the sound ones end", offset);

  const std::uint32_t left = count - offset;
  switch (walk.fault) {
    case RecordFault::NoLengthField:
      if (left >= 2) Fault("a record with room for its length is said to have none", offset);
      return;
    case RecordFault::LengthBelowTwo:
      if (left < 2 || bad.length >= 2) Fault("a record's length is said to be below 2", offset);
      break;
    case RecordFault::PastTheEnd:
      if (left < 2 || bad.length < 2 || bad.length + 2 <= left)
        Fault("a record within the count is said to pass it", offset);
      break;
    case RecordFault::ChecksumMismatch:
      if (bad.length < 2 || bad.length + 2 > left || RecordSum(image, offset, bad.length + 2) == 0) {
        Fault("a record whose checksum holds is refused for it", offset);
      }
      break;
    case RecordFault::None:
    case RecordFault::EmptyImage:
      Fault("a refusal without its reason", offset);
  }
  if (bad.length != static_cast<std::uint32_t>(image.bytes[offset] << 8 | image.bytes[offset + 1]))
    Fault("the bad record's length is not its own", offset);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The refusal's message is the whole-run tests' business.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65535) return -1;  // the count holds no more: not an image the loader can make
  KitImage& image = Image();
  if (size != 0) std::memcpy(image.bytes, data, size);
  image.count = static_cast<std::uint16_t>(size);
  // Nothing was loaded from the count on: reading there is an error.
  ASAN_POISON_MEMORY_REGION(image.bytes + size, sizeof image.bytes - size);

  std::vector<Seen> visited;
  const RecordWalk walk = WalkKitRecords(image, Remember, &visited);
  const bool passed = ValidateKitImage(image);
  if (passed != (walk.fault == RecordFault::None)) Fault("validation and the record walk disagree", 0);
  if (visited.size() != walk.records) Fault("the records visited are not those counted", 0);
  if (passed) {
    WalkAsTheTransfer(image, visited);
  } else {
    CheckRefusal(image, walk);
  }

  ASAN_UNPOISON_MEMORY_REGION(image.bytes + size, sizeof image.bytes - size);
  return 0;
}

#include <cstdint>
#include <cstdio>

#include "kit/kit_messages.h"
#include "kit/kit_record.h"
#include "shared/trace.h"

namespace {

std::uint16_t RecordLength(const KitImage& image, std::uint32_t offset) {
  return static_cast<std::uint16_t>(image.bytes[offset] << 8 | image.bytes[offset + 1]);
}

}  // namespace

std::uint16_t KitRecordSize(const KitImage& image, std::uint16_t offset) {
  return static_cast<std::uint16_t>(RecordLength(image, offset) + 2);
}

RecordWalk WalkKitRecords(const KitImage& image, RecordVisitor visit, void* context) {
  RecordWalk walk;
  const std::uint32_t count = image.count;
  // A file from which nothing could be read holds no firmware: sending
  // nothing and calling it a success would be a false verdict.
  if (count == 0) {
    walk.fault = RecordFault::EmptyImage;
    return walk;
  }
  for (std::uint32_t offset = 0; offset < count;) {
    RecordView& record = walk.bad;
    record = RecordView{};
    record.number = walk.records + 1;
    record.offset = offset;
    // A record must have room for its length field before that is read, and
    // must end within the loaded bytes: beyond the count nothing was loaded,
    // and a length of 65534 would otherwise keep the walk on one record.
    if (offset + 2 > count) {
      walk.fault = RecordFault::NoLengthField;
      return walk;
    }
    record.length = RecordLength(image, offset);
    if (record.length < 2) {
      walk.fault = RecordFault::LengthBelowTwo;
      return walk;
    }
    if (offset + record.length + 2 > count) {
      walk.fault = RecordFault::PastTheEnd;
      return walk;
    }

    std::uint16_t sum = 0;
    for (std::uint32_t i = offset + 2; i < offset + record.length; ++i) {
      sum = static_cast<std::uint16_t>(sum + image.bytes[i]);
    }
    record.checksum = static_cast<std::uint16_t>(image.bytes[offset + record.length] |
                                                 image.bytes[offset + record.length + 1] << 8);
    record.expected = static_cast<std::uint16_t>(0u - sum);
    if (record.checksum != record.expected) {
      walk.fault = RecordFault::ChecksumMismatch;
      return walk;
    }
    ++walk.records;
    if (visit != nullptr) visit(record, context);
    offset += record.length + 2;
  }
  walk.bad = RecordView{};
  return walk;
}

bool ValidateKitImage(const KitImage& image) {
  const RecordWalk walk = WalkKitRecords(image);
  if (walk.fault == RecordFault::None) return true;
  std::printf("%s", kUpgradeFileErrorMessage);
  if (TraceOn()) {
    const RecordView& bad = walk.bad;
    char reason[160];
    switch (walk.fault) {
      case RecordFault::EmptyImage:
        std::snprintf(reason, sizeof reason, "no value could be read from the file");
        break;
      case RecordFault::NoLengthField:
        std::snprintf(reason, sizeof reason, "record %u at offset %u: no room for its length field",
                      static_cast<unsigned>(bad.number), static_cast<unsigned>(bad.offset));
        break;
      case RecordFault::LengthBelowTwo:
        std::snprintf(reason, sizeof reason, "record %u at offset %u: length %u, below 2",
                      static_cast<unsigned>(bad.number), static_cast<unsigned>(bad.offset),
                      static_cast<unsigned>(bad.length));
        break;
      case RecordFault::PastTheEnd:
        std::snprintf(reason, sizeof reason,
                      "record %u at offset %u: length %u runs past the image's %u bytes",
                      static_cast<unsigned>(bad.number), static_cast<unsigned>(bad.offset),
                      static_cast<unsigned>(bad.length), static_cast<unsigned>(image.count));
        break;
      case RecordFault::ChecksumMismatch:
      case RecordFault::None:
        std::snprintf(reason, sizeof reason,
                      "record %u at offset %u: checksum stored 0x%04X, computed 0x%04X",
                      static_cast<unsigned>(bad.number), static_cast<unsigned>(bad.offset),
                      static_cast<unsigned>(bad.checksum), static_cast<unsigned>(bad.expected));
        break;
    }
    TraceVerdict(kUpgradeFileErrorMessage, reason);
  }
  return false;
}

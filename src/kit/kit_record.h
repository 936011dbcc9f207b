// Records of the kit image and their validation.
#pragma once

#include <cstdint>

#include "kit/kit_image.h"

// Size of the record at offset: its big-endian length plus 2, modulo 65536.
std::uint16_t KitRecordSize(const KitImage& image, std::uint16_t offset);

enum class RecordFault {
  None,
  EmptyImage,        // no value was loaded at all
  NoLengthField,     // fewer than 2 bytes left where a record begins
  LengthBelowTwo,    // a length field of 0 or 1: no room for itself
  PastTheEnd,        // the record's checksum would lie beyond the loaded bytes
  ChecksumMismatch,  // payload sum plus checksum is not 0
};

struct RecordView {
  std::uint32_t number = 0;    // from 1, in image order
  std::uint32_t offset = 0;    // of its length field's first byte
  std::uint32_t length = 0;    // the length field L: the record is L + 2 bytes
  std::uint16_t checksum = 0;  // as it stands in the record
  std::uint16_t expected = 0;  // the checksum that brings the payload sum to 0
};

struct RecordWalk {
  RecordFault fault = RecordFault::None;
  std::uint32_t records = 0;  // records that passed
  RecordView bad;             // the first record that did not, when fault != None
};

// Walks the records as the transfer will, calling visit for each sound one,
// and stops at the first that is not. Allocates nothing.
using RecordVisitor = void (*)(const RecordView& record, void* context);
RecordWalk WalkKitRecords(const KitImage& image, RecordVisitor visit = nullptr, void* context = nullptr);

// Walks every record and tests its checksum; prints its own message.
bool ValidateKitImage(const KitImage& image);

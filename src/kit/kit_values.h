// Reading a kit file's values into the image, with where and why it stopped.
#pragma once

#include <cstdint>
#include <cstdio>

#include "kit/kit_image.h"

enum class ReadingStop {
  EndOfText,      // every value of the file was read
  NotAValue,      // a byte where no value can begin, a lone sign, a prefix without a digit
  TooManyValues,  // a 65536th value: the 16-bit count cannot hold it
};

struct KitReading {
  ReadingStop stop = ReadingStop::EndOfText;
  // Byte offset in the file of the place where no value could be read (its
  // white space skipped); only for NotAValue, and only when asked for.
  long stopOffset = -1;
  // Only for NotAValue: the text read on past the stop, by the same rule
  // with each place where no value can be read passed over, holds a
  // well-formed record whose checksum holds. The reading stopped inside a
  // kit (two kits joined, a comment or a stray byte between records), so
  // the image is not the whole firmware. Text after the stop that holds no
  // record, such as a comment at the end, leaves this false.
  bool recordAfterStop = false;
  // That record's first value: its offset in the file (when asked for, as
  // stopOffset) and its length field.
  long recordAfterStopOffset = -1;
  std::uint16_t recordAfterStopLength = 0;
};

// Reads values into image from count 0 on, by the updater's reading rule.
// With wantOffset the stream's position is taken at each value (the updater
// does without).
KitReading ReadKitValues(std::FILE* file, KitImage& image, bool wantOffset = false);

// How one value's reading ended.
enum class ValueEnd {
  Value,      // a value was read
  EndOfText,  // only white space was left, or the stream failed
  NotAValue,  // where the white space ends, no value can be read
};

// ReadHexValue, saying why it yields nothing: after a lone sign or prefix at
// the very end of the file the stream is at its end too, so only the reader
// can tell that from white space there. With place, the offset where the
// value begins (its white space skipped) is stored there.
ValueEnd ReadHexValueOrStop(std::FILE* file, std::uint32_t* value, long* place);

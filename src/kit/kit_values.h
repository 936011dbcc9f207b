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
};

// Reads values into image from count 0 on, by the updater's reading rule.
// With wantOffset the stream's position is taken before each value (the
// updater does without).
KitReading ReadKitValues(std::FILE* file, KitImage& image, bool wantOffset = false);

// Kit file bytes through the loader and the reading rule, checked against a
// second reading written straight from the rule's definition: the same
// values, the same count, the same place and reason for the stop, and the
// same record, if any, in the text read on past the stop.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kit/kit_file.h"
#include "kit/kit_values.h"
#include "platform/platform.h"

namespace {

// The text the loader is handed as the kit file's.
const std::uint8_t* g_text = nullptr;
std::size_t g_size = 0;

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "kit text: %s\n", what);
  std::abort();
}

// A stream over the text, read as the loader reads a file.
std::FILE* StreamOverText() {
  std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(g_text), g_size, "rb");
  if (stream == nullptr) Fault("cannot open a stream over the text");
  return stream;
}

// The rule as written down, over the bytes themselves. A value: white space,
// an optional sign, an optional "0x" or "0X", then one or two hexadecimal
// digits, the sign taking one of the two places. The reading stops where no
// value can be read.
struct PlainReading {
  std::vector<std::uint8_t> bytes;
  ReadingStop stop = ReadingStop::EndOfText;
  long stopOffset = -1;
  // After the stop: the values read on, each byte where no value can be
  // read passed over, and where each began.
  std::vector<std::uint8_t> after;
  std::vector<long> afterPlaces;
};

// The first record (length 2 or more, whole, its checksum holding) anywhere
// in the values, summed one byte at a time; -1 when there is none.
long FirstRecord(const std::vector<std::uint8_t>& v) {
  for (std::size_t at = 0; at + 4 <= v.size(); ++at) {
    const std::size_t length = std::size_t{v[at]} << 8 | v[at + 1];
    if (length < 2 || at + length + 2 > v.size()) continue;
    unsigned sum = 0;
    for (std::size_t i = at + 2; i < at + length; ++i) sum += v[i];
    sum += v[at + length] | unsigned{v[at + length + 1]} << 8;
    if ((sum & 0xFFFF) == 0) return static_cast<long>(at);
  }
  return -1;
}

bool IsSpace(std::uint8_t b) {
  return b == 0x09 || b == 0x0A || b == 0x0B || b == 0x0C || b == 0x0D || b == 0x20;
}

int Digit(std::uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

PlainReading ReadPlainly(const std::uint8_t* text, std::size_t size) {
  PlainReading reading;
  std::size_t at = 0;
  bool readingOn = false;
  for (;;) {
    while (at < size && IsSpace(text[at])) ++at;
    if (at >= size) return reading;
    const std::size_t start = at;
    bool negative = false;
    int places = 2;
    if (text[at] == '+' || text[at] == '-') {
      negative = text[at] == '-';
      places = 1;
      ++at;
    }
    if (at + 1 < size && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) at += 2;
    unsigned magnitude = 0;
    int digits = 0;
    while (digits < places && at < size && Digit(text[at]) >= 0) {
      magnitude = magnitude * 16 + static_cast<unsigned>(Digit(text[at]));
      ++digits;
      ++at;
    }
    if (digits == 0) {
      if (!readingOn) {
        reading.stop = ReadingStop::NotAValue;
        reading.stopOffset = static_cast<long>(start);
        readingOn = true;
      }
      // The first byte the value did not use is passed over.
      ++at;
      continue;
    }
    if (readingOn) {
      if (reading.after.size() == 65535) return reading;
      reading.after.push_back(static_cast<std::uint8_t>(negative ? 0u - magnitude : magnitude));
      reading.afterPlaces.push_back(static_cast<long>(start));
      continue;
    }
    if (reading.bytes.size() == 65535) {
      reading.stop = ReadingStop::TooManyValues;
      return reading;
    }
    reading.bytes.push_back(static_cast<std::uint8_t>(negative ? 0u - magnitude : magnitude));
  }
}

bool SameBytes(const KitImage& image, const PlainReading& plain) {
  return image.count == plain.bytes.size() &&
         (plain.bytes.empty() || std::memcmp(image.bytes, plain.bytes.data(), plain.bytes.size()) == 0);
}

KitImage& Image() {
  static const std::unique_ptr<KitImage> image = std::make_unique<KitImage>();
  return *image;
}

}  // namespace

// The kit stage's view of the file system: one entry, the kit, holding the text.
HANDLE FindFirstFileA(const char*, WIN32_FIND_DATAA* found) {
  std::snprintf(found->cFileName, sizeof found->cFileName, "%s", "KORVANEL.kit");
  return reinterpret_cast<HANDLE>(1);
}
int FindNextFileA(HANDLE, WIN32_FIND_DATAA*) { return 0; }  // the one entry was all
int FindClose(HANDLE) { return 1; }
std::FILE* OpenKitFile(const char*) { return StreamOverText(); }
const char* NameForConsole(const char* name) { return name; }
bool KitFileInUse(const char*) { return false; }
bool NamesExistingFile(const char*) { return false; }  // no kit is named here
bool ReadFileStamp(const char*, FileStamp&) { return false; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The loader's messages are the whole-run tests' business.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) Fault("cannot silence standard output");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_text = data;
  g_size = size;
  const PlainReading plain = ReadPlainly(data, size);
  KitImage& image = Image();

  // The reading as the kit tool asks for it, with the place of the stop.
  std::FILE* stream = StreamOverText();
  const KitReading located = ReadKitValues(stream, image, true);
  std::fclose(stream);
  if (!SameBytes(image, plain)) Fault("the values read with the place of the stop differ from the rule's");
  if (located.stop != plain.stop) Fault("the reading stops for another reason than the rule's");
  if (located.stopOffset != plain.stopOffset) Fault("the reading stops at another place than the rule's");
  // Summed plainly the search is slow on long texts; they are left to the tests.
  const bool searched = plain.after.size() <= 1024;
  const long record = searched ? FirstRecord(plain.after) : -1;
  if (searched) {
    if (located.recordAfterStop != (record >= 0))
      Fault("a record after the stop is found where the rule finds none, or missed");
    if (record >= 0 && located.recordAfterStopOffset != plain.afterPlaces[static_cast<std::size_t>(record)]) {
      Fault("the record after the stop is placed elsewhere than the rule places it");
    }
    if (record >= 0 && located.recordAfterStopLength != (plain.after[static_cast<std::size_t>(record)] << 8 |
                                                         plain.after[static_cast<std::size_t>(record) + 1])) {
      Fault("the record after the stop has another length than the rule's");
    }
  }

  // The reading as the updater does it: through the loader, without the place.
  std::memset(image.bytes, 0xA5, sizeof image.bytes);
  char name[kKitFileNameSize] = {};
  std::uint8_t modelCode = 0;
  const bool loaded = LoadKitFile(name, image, modelCode);
  if (searched && loaded != (plain.stop != ReadingStop::TooManyValues && record < 0)) {
    Fault("the loader's verdict is not the rule's");
  }
  if (loaded != (plain.stop != ReadingStop::TooManyValues && !located.recordAfterStop)) {
    Fault("the loader's verdict is not the reading's");
  }
  if (!SameBytes(image, plain)) Fault("the loaded image differs from the rule's values");
  if (std::strcmp(name, "KORVANEL.kit") != 0) Fault("the loader lost the kit's name");
  if (modelCode == 0) Fault("the loader set no model code");

  stream = StreamOverText();
  const KitReading plainRun = ReadKitValues(stream, image);
  std::fclose(stream);
  if (!SameBytes(image, plain)) Fault("the values read differ from the rule's");
  if (plainRun.stop != plain.stop) Fault("the updater's reading stops for another reason than the rule's");
  return 0;
}

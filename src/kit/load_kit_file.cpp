#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kit/kit_file.h"
#include "kit/kit_messages.h"
#include "kit/kit_values.h"
#include "platform/platform.h"
#include "shared/model_config.h"
#include "shared/name_prefix.h"

namespace {

constexpr char kSearchPattern[] = "*.kit";
constexpr char kFamilyPrefix[] = "KORVANEL";
constexpr std::size_t kFamilyPrefixLength = sizeof kFamilyPrefix - 1;

// Copies text into a field of field_size bytes, cut if need be, always terminated.
void CopyName(char* field, std::size_t field_size, const char* text) {
  std::size_t length = 0;
  while (length + 1 < field_size && text[length] != '\0') ++length;
  std::memcpy(field, text, length);
  field[length] = '\0';
}

}  // namespace

bool LoadKitFile(char (&kitFileName)[kKitFileNameSize], KitImage& image, std::uint8_t& modelCode) {
  CopyName(kitFileName, sizeof kitFileName, kSearchPattern);

  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(kitFileName, &found);
  if (search == INVALID_HANDLE_VALUE) {
    std::printf(kFileNotFoundMessage, kitFileName);
    return false;
  }
  // The field is as wide as the search's own, so the whole name is kept.
  static_assert(sizeof kitFileName == sizeof found.cFileName);
  CopyName(kitFileName, sizeof kitFileName, found.cFileName);
  FindClose(search);

  if (!NameHasPrefix(kitFileName, kFamilyPrefix, kFamilyPrefixLength)) {
    std::printf("%s", kFitFileNotFoundMessage);
    return false;
  }
  modelCode = kModelCode;

  std::FILE* file = OpenKitFile(kitFileName);
  if (file == nullptr) {
    std::printf(kFileNotFoundMessage, kitFileName);
    return false;
  }
  std::printf(kFileOpenMessage, kitFileName);

  const KitReading reading = ReadKitValues(file, image);
  std::fclose(file);
  // A record after the stop: what was read is only part of the firmware.
  if (reading.stop == ReadingStop::TooManyValues || reading.recordAfterStop) {
    std::printf("%s", kUpgradeFileErrorMessage);
    return false;
  }
  return true;
}

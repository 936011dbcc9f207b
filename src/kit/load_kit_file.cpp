#include <cstdint>
#include <cstdio>
#include <cstring>

#include "driver/name_prefix.h"
#include "kit/kit_file.h"
#include "kit/kit_messages.h"
#include "kit/kit_values.h"
#include "model_config.h"
#include "platform/platform.h"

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

bool LoadKitFile(WorkingState& state) {
  CopyName(state.KitFileName, sizeof state.KitFileName, kSearchPattern);

  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(state.KitFileName, &found);
  if (search == INVALID_HANDLE_VALUE) {
    std::printf(kFileNotFoundMessage, state.KitFileName);
    return false;
  }
  // The field is as wide as the search's own, so the whole name is kept.
  CopyName(state.KitFileName, sizeof state.KitFileName, found.cFileName);
  FindClose(search);

  if (!NameHasPrefix(state.KitFileName, kFamilyPrefix, kFamilyPrefixLength)) {
    std::printf("%s", kFitFileNotFoundMessage);
    return false;
  }
  state.ModelCode = kModelCode;

  std::FILE* file = OpenKitFile(state.KitFileName);
  if (file == nullptr) {
    std::printf(kFileNotFoundMessage, state.KitFileName);
    return false;
  }
  std::printf(kFileOpenMessage, state.KitFileName);

  const KitReading reading = ReadKitValues(file, state.image);
  std::fclose(file);
  if (reading.stop == ReadingStop::TooManyValues) {
    std::printf("%s", kUpgradeFileErrorMessage);
    return false;
  }
  return true;
}

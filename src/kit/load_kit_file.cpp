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
constexpr char kKitExtension[] = ".kit";
constexpr std::size_t kKitExtensionLength = sizeof kKitExtension - 1;
constexpr char kFamilyPrefix[] = "KORVANEL";
constexpr std::size_t kFamilyPrefixLength = sizeof kFamilyPrefix - 1;
constexpr char kNearMissPattern[] = "KORVANEL*.kit.*";

// Copies text into a field of field_size bytes, cut if need be, always terminated.
void CopyName(char* field, std::size_t field_size, const char* text) {
  std::size_t length = 0;
  while (length + 1 < field_size && text[length] != '\0') ++length;
  std::memcpy(field, text, length);
  field[length] = '\0';
}

// Walks the search for "*.kit", calling visit with each entry that is a kit;
// the number of kits seen.
template <typename Visit>
unsigned ForEachKitFile(Visit visit) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileUtf8(kSearchPattern, &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  unsigned kits = 0;
  do {
    found.cFileName[sizeof found.cFileName - 1] = '\0';
    if (IsKitFileName(found.cFileName)) visit(found.cFileName, kits++);
  } while (FindNextFileUtf8(search, &found));
  FindClose(search);
  return kits;
}

// A kit saved with a further extension, such as KORVANEL.kit.txt: its name
// into found, the first the search gives.
bool FindNearMiss(char (&found)[kKitFileNameSize]) {
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileUtf8(kNearMissPattern, &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool any = false;
  do {
    entry.cFileName[sizeof entry.cFileName - 1] = '\0';
    // The system's search also matches by short names and an empty last
    // extension: the long name must itself carry ".kit." after the family's prefix.
    const char* name = entry.cFileName;
    if (!NameHasPrefix(name, kFamilyPrefix, kFamilyPrefixLength)) continue;
    for (const char* at = name + kFamilyPrefixLength; !any && *at != '\0'; ++at) {
      if (NameHasPrefix(at, ".kit.", 5) && at[5] != '\0') any = true;
    }
    if (any) CopyName(found, sizeof found, name);
  } while (!any && FindNextFileUtf8(search, &entry));
  FindClose(search);
  return any;
}

// The one kit file of the folder into the name field. Several are named and
// refused: the first by name is as often the old one as the new.
bool FindTheKitFile(char (&kitFileName)[kKitFileNameSize]) {
  const unsigned kits = ForEachKitFile([&](const char* name, unsigned index) {
    if (index == 0) CopyName(kitFileName, sizeof kitFileName, name);
  });
  if (kits == 0) {
    CopyName(kitFileName, sizeof kitFileName, kSearchPattern);
    char nearMiss[kKitFileNameSize] = "";
    if (!FindNearMiss(nearMiss)) {
      std::printf(kFileNotFoundMessage, kitFileName);
      return false;
    }
    // The message's line, the name found on the next, then its blank line.
    char message[sizeof kFileNotFoundMessage + kKitFileNameSize];
    std::snprintf(message, sizeof message, kFileNotFoundMessage, kitFileName);
    message[std::strlen(message) - 1] = '\0';
    std::printf("%s", message);
    std::printf(kNearMissLine, NameForConsole(nearMiss));
    std::printf("\n");
    return false;
  }
  if (kits == 1) return true;
  std::printf(kSeveralKitsMessage, kits);
  ForEachKitFile([](const char* name, unsigned) { std::printf(kSeveralKitsNameLine, NameForConsole(name)); });
  std::printf("%s", kSeveralKitsAdvice);
  return false;
}

// The kit the user named: a path, kept whole for the open and the messages.
bool TakeTheNamedKit(char (&kitFileName)[kKitFileNameSize], const char* namedKit) {
  if (std::strlen(namedKit) >= sizeof kitFileName || !NamesExistingFile(namedKit)) {
    std::printf(kFileNotFoundMessage, NameForConsole(namedKit));
    return false;
  }
  CopyName(kitFileName, sizeof kitFileName, namedKit);
  return true;
}

}  // namespace

bool IsKitFileName(const char* name) {
  const std::size_t length = std::strlen(name);
  return length >= kKitExtensionLength &&
         NameHasPrefix(name + length - kKitExtensionLength, kKitExtension, kKitExtensionLength);
}

const char* BareFileName(const char* path) {
  const char* bare = path;
  for (const char* at = path; *at != '\0'; ++at) {
    if (*at == '/' || *at == '\\') bare = at + 1;
  }
  return bare;
}

bool LoadKitFile(char (&kitFileName)[kKitFileNameSize], KitImage& image, std::uint8_t& modelCode,
                 const char* namedKit) {
  static_assert(sizeof kitFileName >= sizeof(WIN32_FIND_DATAA{}.cFileName));
  const bool found =
      namedKit != nullptr ? TakeTheNamedKit(kitFileName, namedKit) : FindTheKitFile(kitFileName);
  if (!found) return false;

  if (!NameHasPrefix(BareFileName(kitFileName), kFamilyPrefix, kFamilyPrefixLength)) {
    std::printf("%s", kFitFileNotFoundMessage);
    return false;
  }
  modelCode = kModelCode;

  std::FILE* file = OpenKitFile(kitFileName);
  if (file == nullptr) {
    std::printf(KitFileInUse(kitFileName) ? kKitInUseMessage : kFileNotFoundMessage, NameForConsole(kitFileName));
    return false;
  }
  std::printf(kFileOpenMessage, NameForConsole(kitFileName));

  const KitReading reading = ReadKitValues(file, image);
  std::fclose(file);
  // A record after the stop: what was read is only part of the firmware.
  if (reading.stop == ReadingStop::TooManyValues || reading.recordAfterStop) {
    std::printf("%s", kUpgradeFileErrorMessage);
    return false;
  }
  return true;
}

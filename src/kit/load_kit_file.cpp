#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "kit/kit_file.h"
#include "kit/kit_messages.h"
#include "kit/kit_values.h"
#include "platform/platform.h"
#include "shared/model_config.h"
#include "shared/name_prefix.h"
#include "shared/trace.h"

namespace {

constexpr char kSearchPattern[] = "*.kit";
// A kit saved with a further extension, as Explorer hides the last one.
constexpr std::size_t kFamilyPrefixLength = sizeof kKitFamilyPrefix - 1;
constexpr char kNearMissPattern[] = "KORVANEL*.kit.*";

// Copies text into a field of field_size bytes, cut if need be, always terminated.
void CopyName(char* field, std::size_t field_size, const char* text) {
  std::size_t length = 0;
  while (length + 1 < field_size && text[length] != '\0') ++length;
  std::memcpy(field, text, length);
  field[length] = '\0';
}

bool RefuseNotFound(const char* name, const char* reason) {
  char words[sizeof kFileNotFoundMessage + kKitFileNameSize + 16];
  std::snprintf(words, sizeof words, kFileNotFoundMessage, name);
  return FailWith(words, reason);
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
    if (!NameHasPrefix(name, kKitFamilyPrefix, kFamilyPrefixLength)) continue;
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
    if (!FindNearMiss(nearMiss)) return RefuseNotFound(kitFileName, "no kit file in the current folder");
    // The message's line, the name found on the next, then its blank line.
    char words[sizeof kFileNotFoundMessage + sizeof kNearMissLine + 2 * kKitFileNameSize];
    std::snprintf(words, sizeof words, kFileNotFoundMessage, kitFileName);
    const std::size_t line = std::strlen(words) - 1;
    std::snprintf(words + line, sizeof words - line, kNearMissLine, NameForConsole(nearMiss));
    const std::size_t end = std::strlen(words);
    std::snprintf(words + end, sizeof words - end, "\n");
    return FailWith(words, "no kit file in the current folder, only one with a further extension");
  }
  if (kits == 1) return true;
  // Printed whole, however many; the trace keeps the words as far as they
  // fit, and the names once more as the reason.
  char words[4096];
  char names[2048] = "kit files: ";
  int used = std::snprintf(words, sizeof words, kSeveralKitsMessage, kits);
  std::printf(kSeveralKitsMessage, kits);
  ForEachKitFile([&](const char* name, unsigned index) {
    const char* shown = NameForConsole(name);
    std::printf(kSeveralKitsNameLine, shown);
    if (used >= 0 && static_cast<std::size_t>(used) < sizeof words) {
      used += std::snprintf(words + used, sizeof words - used, kSeveralKitsNameLine, shown);
    }
    const std::size_t at = std::strlen(names);
    std::snprintf(names + at, sizeof names - at, "%s%s", index == 0 ? "" : ", ", name);
  });
  std::printf("%s", kSeveralKitsAdvice);
  if (used >= 0 && static_cast<std::size_t>(used) < sizeof words) {
    std::snprintf(words + used, sizeof words - used, "%s", kSeveralKitsAdvice);
  }
  TraceVerdict(words, names);
  return false;
}

// The kit the user named: a path, kept whole for the open and the messages.
bool TakeTheNamedKit(char (&kitFileName)[kKitFileNameSize], const char* namedKit) {
  if (std::strlen(namedKit) >= sizeof kitFileName || !NamesExistingFile(namedKit)) {
    return RefuseNotFound(NameForConsole(namedKit), std::strlen(namedKit) >= sizeof kitFileName
                                                        ? "the name given on the command line is too long"
                                                        : "the name given on the command line is no file");
  }
  CopyName(kitFileName, sizeof kitFileName, namedKit);
  return true;
}

}  // namespace

bool NamesAKitFile(const char* path, const char* namedKit) {
  const auto same = [path](const char* kit) {
    std::error_code error;
    return std::filesystem::equivalent(path, kit, error) && !error;
  };
  if (namedKit != nullptr && same(namedKit)) return true;
  bool found = false;
  ForEachKitFile([&](const char* name, unsigned) { found = found || same(name); });
  return found;
}

bool LoadKitFile(char (&kitFileName)[kKitFileNameSize], KitImage& image, std::uint8_t& modelCode,
                 const char* namedKit, FileStamp* stamp, bool* stamped) {
  static_assert(sizeof kitFileName >= sizeof(WIN32_FIND_DATAA{}.cFileName));
  const bool found =
      namedKit != nullptr ? TakeTheNamedKit(kitFileName, namedKit) : FindTheKitFile(kitFileName);
  if (!found) return false;

  if (!HasFamilyName(kitFileName)) {
    char reason[kKitFileNameSize + 64];
    std::snprintf(reason, sizeof reason, "the name '%s' does not begin with %s", BareFileName(kitFileName),
                  kKitFamilyPrefix);
    return FailWith(kFitFileNotFoundMessage, reason);
  }
  modelCode = kModelCode;

  // Before the read: a file still being written while it is read shows as changed.
  if (stamp != nullptr && stamped != nullptr) *stamped = ReadFileStamp(kitFileName, *stamp);
  std::FILE* file = OpenKitFile(kitFileName);
  if (file == nullptr) {
    if (KitFileInUse(kitFileName)) {
      char words[sizeof kKitInUseMessage + kKitFileNameSize];
      std::snprintf(words, sizeof words, kKitInUseMessage, NameForConsole(kitFileName));
      return FailWith(words, "another program holds the file and shares it with nobody");
    }
    return RefuseNotFound(NameForConsole(kitFileName), "the file cannot be opened for reading");
  }
  std::printf(kFileOpenMessage, NameForConsole(kitFileName));

  const KitReading reading = ReadKitValues(file, image);
  std::fclose(file);
  // A record after the stop: what was read is only part of the firmware.
  if (reading.stop == ReadingStop::TooManyValues || reading.recordAfterStop) {
    return FailWith(kUpgradeFileErrorMessage,
                    reading.recordAfterStop
                        ? "the reading stopped where no value can be read, and a record follows"
                        : "more values than the image can hold");
  }
  return true;
}

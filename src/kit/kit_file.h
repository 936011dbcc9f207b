// Finding the kit file, testing its name and reading its hex text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "kit/kit_image.h"
#include "platform/platform.h"

// Room for the longest bare name the directory search yields: its name field
// is 260 bytes (MAX_PATH) on every platform, which the loader checks.
constexpr std::size_t kKitFileNameSize = 1024;

// Fills the name field, the image and the model code; prints its own messages.
// namedKit: the kit the user named on the command line, a path; null to take
// the one kit file of the current folder. stamp, if given, is set to the
// file's size and last change as they were before the read (stamped says
// whether they could be read).
bool LoadKitFile(char (&kitFileName)[kKitFileNameSize], KitImage& image, std::uint8_t& modelCode,
                 const char* namedKit = nullptr, FileStamp* stamp = nullptr, bool* stamped = nullptr);

// Whether a search entry is a kit: its own name ends in ".kit", any letter
// case. The search also matches an entry by its 8.3 short name, so
// "KORVANEL_V1.kitold" (short name KORVAN~1.KIT) is found by "*.kit" too.
bool IsKitFileName(const char* name);

// Whether path names the file of a kit: namedKit (when not null) or any kit
// file of the current folder, told by the file itself (device and inode, on
// Windows volume and file index), so a link or another spelling counts.
bool NamesAKitFile(const char* path, const char* namedKit);

// The file name of a path: what follows its last '/' or '\\'.
const char* BareFileName(const char* path);

// What every kit's own name begins with, in any letter case.
inline constexpr char kKitFamilyPrefix[] = "KORVANEL";

// The name test of a kit: its file name begins with KORVANEL, the letters in
// any case. The tools that check and make kits apply it too.
bool HasFamilyName(const char* path);

// Reads one value from the stream; false when no value can be read there.
// Leaves the stream on the first byte the value did not use.
bool ReadHexValue(std::FILE* file, std::uint32_t* value);

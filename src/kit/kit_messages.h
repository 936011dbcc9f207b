// The texts the upgrade-file stages print; both stages refuse a bad image
// with the same words.
#pragma once

inline constexpr char kFileNotFoundMessage[] = "Error: File '%s' is not found.\n\n";
inline constexpr char kFitFileNotFoundMessage[] = "Error: The fit file is not found.\n\n";
inline constexpr char kFileOpenMessage[] = "OK: File '%s' is open.\n";
inline constexpr char kUpgradeFileErrorMessage[] = "Error: The upgrade file is error!\n\n";

// Our own words: the kit is held by another program that shares it with nobody.
inline constexpr char kKitInUseMessage[] = "Error: The kit file '%s' is in use by another program.\n\n";

// Our own words, on the line after the not-found message's: a kit saved with
// a further extension (Explorer hides the last one), named.
inline constexpr char kNearMissLine[] = "(found '%s': rename it to end in .kit)\n";

// Our own words for a folder with several kits: each is named on a line of
// its own between the two texts.
inline constexpr char kSeveralKitsMessage[] = "Error: This folder holds %u kit files:\n";
inline constexpr char kSeveralKitsNameLine[] = "  %s\n";
inline constexpr char kSeveralKitsAdvice[] =
    "Leave only the one to send in the folder, or name it on the command line.\n\n";

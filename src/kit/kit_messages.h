// The texts the upgrade-file stages print; both stages refuse a bad image
// with the same words.
#pragma once

inline constexpr char kFileNotFoundMessage[] = "Error: File '%s' is not found.\n\n";
inline constexpr char kFitFileNotFoundMessage[] = "Error: The fit file is not found.\n\n";
inline constexpr char kFileOpenMessage[] = "OK: File '%s' is open.\n";
inline constexpr char kUpgradeFileErrorMessage[] = "Error: The upgrade file is error!\n\n";

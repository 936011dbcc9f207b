// The kit stage against a search that yields what the Windows search yields
// for "*.kit": also entries that matched only by their 8.3 short names.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/working_state.h"
#include "fake/fake_find_file.h"
#include "kit/kit_file.h"
#include "kit/kit_test_support.h"

namespace {

struct ShortNameCase {
  const char* what;
  std::vector<std::string> entries;  // as the search yields them
  std::string printed;
  bool loaded;
};

void PrintTo(const ShortNameCase& c, std::ostream* os) { *os << c.what; }

class ShortNameEntries : public testing::TestWithParam<ShortNameCase> {};

TEST_P(ShortNameEntries, OnlyNamesEndingInDotKitAreKits) {
  const ShortNameCase& c = GetParam();
  ScratchDirectory scratch;
  ASSERT_TRUE(scratch.ready());
  // Every entry is there as a file: an old kit would pass every check.
  for (const std::string& name : c.entries) WriteFile(name, "00 02 00 00");
  fake::SetSearchEntries(c.entries);
  auto state = std::make_unique<WorkingState>();
  bool loaded = false;
  EXPECT_EQ(PrintedBy([&] { loaded = LoadKitFile(state->KitFileName, state->image, state->ModelCode); }),
            c.printed);
  EXPECT_EQ(loaded, c.loaded);
  EXPECT_EQ(fake::OpenSearches(), 0) << "a search was left open";
  // The kits, and where none was found the near miss (KORVANEL.kit.txt).
  for (const std::string& pattern : fake::SearchPatterns()) {
    EXPECT_TRUE(pattern == "*.kit" || (!c.loaded && pattern == "KORVANEL*.kit.*")) << pattern;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Search, ShortNameEntries,
    testing::Values(
        // Under Wine the .kitold came first and was flashed.
        ShortNameCase{"OldKitBeforeTheNew",
                      {"KORVANEL_V1.kitold", "KORVANEL_V2.kit"},
                      "OK: File 'KORVANEL_V2.kit' is open.\n",
                      true},
        ShortNameCase{"OldKitAfterTheNew",
                      {"KORVANEL_V2.kit", "KORVANEL_V1.kitold"},
                      "OK: File 'KORVANEL_V2.kit' is open.\n",
                      true},
        ShortNameCase{"OnlyShortNameMatches",
                      {"KORVANEL_V1.kitold", "KORVANEL.kit~"},
                      "Error: File '*.kit' is not found.\n\n",
                      false},
        // An entry passed over does not count towards "several kits".
        ShortNameCase{"TwoKitsAmongShortNameMatches",
                      {"KORVANEL_V1.kitold", "KORVANEL_V2.kit", "KORVANEL_V3.KIT", "backup.kit1"},
                      "Error: This folder holds 2 kit files:\n  KORVANEL_V2.kit\n  KORVANEL_V3.KIT\n"
                      "Leave only the one to send in the folder, or name it on the command line.\n\n",
                      false}),
    [](const testing::TestParamInfo<ShortNameCase>& c) { return std::string(c.param.what); });

}  // namespace

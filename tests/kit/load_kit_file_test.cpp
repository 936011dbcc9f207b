#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "driver/working_state.h"
#include "kit/kit_builder.h"
#include "kit/kit_file.h"
#include "kit/kit_test_support.h"
#include "shared/model_config.h"

namespace {

// A fresh current directory and a zeroed working state, as at the start of a run.
class KitLoadFileTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ready()); }

  // Runs the stage; returns what it printed.
  std::string Load() {
    return PrintedBy([&] { loaded_ = LoadKitFile(state_->KitFileName, state_->image, state_->ModelCode); });
  }

  std::vector<std::uint8_t> Image() const {
    return {state_->image.bytes, state_->image.bytes + state_->image.count};
  }

  ScratchDirectory scratch_;
  std::unique_ptr<WorkingState> state_ = std::make_unique<WorkingState>();
  bool loaded_ = false;
};

TEST_F(KitLoadFileTest, NoKitFileNamesThePattern) {
  WriteFile("KORVANEL.txt", "00 02 00 00");
  EXPECT_EQ(Load(), "Error: File '*.kit' is not found.\n\n");
  EXPECT_FALSE(loaded_);
  EXPECT_EQ(state_->ModelCode, 0);
}

TEST_F(KitLoadFileTest, LoadsTheTextOfAFileWithThePrefix) {
  WriteFile("Korvanel III v1.kit", "00 04\r\n12 34\r\nBA FF\r\n");
  EXPECT_EQ(Load(), "OK: File 'Korvanel III v1.kit' is open.\n");
  EXPECT_TRUE(loaded_);
  EXPECT_EQ(state_->ModelCode, kModelCode);
  EXPECT_EQ(Image(), (std::vector<std::uint8_t>{0x00, 0x04, 0x12, 0x34, 0xBA, 0xFF}));
}

// The reading stops silently; the stage still succeeds with what came before.
TEST_F(KitLoadFileTest, StopsSilentlyWhereNoValueCanBeRead) {
  WriteFile("KORVANEL.kit", "12 G4 56");
  EXPECT_EQ(Load(), "OK: File 'KORVANEL.kit' is open.\n");
  EXPECT_TRUE(loaded_);
  EXPECT_EQ(Image(), std::vector<std::uint8_t>{0x12});
}

// Read on past the stop, a kit's text may hold the rest of its records: the
// reading stopped inside the kit, and sending what came before it would make
// a partial firmware look like a whole one. Text with no record after the
// stop is a kit that ends in a comment or a stray byte, and is read as before.
TEST_F(KitLoadFileTest, ARecordAfterTheStopRefusesTheKit) {
  const std::string first = kit::ToKitText(kit::MakeImage(std::vector<std::size_t>{40, 40}, 1));
  const std::string second = kit::ToKitText(kit::MakeImage(std::vector<std::size_t>{40, 40}, 2));
  // One record whose last checksum byte is changed.
  std::string damaged = kit::ToKitText(kit::MakeImage(std::vector<std::size_t>{40}, 3));
  damaged.replace(damaged.size() - 3, 2, damaged.compare(damaged.size() - 3, 2, "00") == 0 ? "01" : "00");
  struct Case {
    const char* name;
    std::string text;
    bool refused;
  };
  const Case cases[] = {
      {"two kits joined, a byte-order mark between", first + "\xEF\xBB\xBF" + second, true},
      {"a comment line between records", first + "# records 3 and 4\n" + second, true},
      {"a NUL byte between records", first + std::string(1, '\0') + second, true},
      {"a record of no payload after the stop", first + "; 00 02 00 00\n", true},
      {"a comment at the end", first + "# Korvanel III firmware 2.01, built 2024-03-05, CRC 0x1A2B\n", false},
      {"an end-of-text byte at the end", first + "\x1A", false},
      {"a damaged record after the stop", first + "#\n" + damaged, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("KORVANEL.kit", c.text);
    auto state = std::make_unique<WorkingState>();
    bool loaded = false;
    const std::string printed =
        PrintedBy([&] { loaded = LoadKitFile(state->KitFileName, state->image, state->ModelCode); });
    EXPECT_EQ(printed, std::string("OK: File 'KORVANEL.kit' is open.\n") +
                           (c.refused ? "Error: The upgrade file is error!\n\n" : ""));
    EXPECT_EQ(loaded, !c.refused);
    if (!c.refused) {
      EXPECT_EQ(state->image.count, 80) << "the first kit's records, as read before";
    }
  }
}

TEST_F(KitLoadFileTest, EmptyFileOpensWithNothingLoaded) {
  WriteFile("KORVANEL.kit", "");
  EXPECT_EQ(Load(), "OK: File 'KORVANEL.kit' is open.\n");
  EXPECT_TRUE(loaded_);
  EXPECT_EQ(state_->image.count, 0);
}

TEST(KitLoadFilePrefixTest, PrefixInAnyLetterCaseOnly) {
  struct Case {
    const char* name;
    bool accepted;
  };
  const Case cases[] = {
      {"KORVANEL.kit", true},  {"korvanel.kit", true},   {"KorVaNeL_2.kit", true},
      {"KORVANELx.kit", true}, {"KORVANE.kit", false},   {"KORVAN_L.kit", false},
      {"K.kit", false},        {".kit", false},          {"XKORVANEL.kit", false},
      {"KORVANEL", false},  // no kit extension: nothing matches
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    ASSERT_TRUE(scratch.ready());
    WriteFile(c.name, "00 02 00 00");
    auto state = std::make_unique<WorkingState>();
    bool loaded = false;
    std::string printed = PrintedBy([&] { loaded = LoadKitFile(state->KitFileName, state->image, state->ModelCode); });
    if (c.accepted) {
      EXPECT_EQ(printed, "OK: File '" + std::string(c.name) + "' is open.\n");
      EXPECT_EQ(state->ModelCode, kModelCode);
      EXPECT_EQ(state->image.count, 4);
    } else if (std::string(c.name).ends_with(".kit")) {
      EXPECT_EQ(printed, "Error: The fit file is not found.\n\n");
      EXPECT_EQ(state->ModelCode, 0);
    } else {
      EXPECT_EQ(printed, "Error: File '*.kit' is not found.\n\n");
    }
    EXPECT_EQ(loaded, c.accepted);
  }
}

// Only the first entry is tried. Raw byte order would put "KORVANEL.kit"
// ('K' = 0x4B) before "aaa.kit" ('a' = 0x61); folded, "aaa.kit" comes first.
TEST_F(KitLoadFileTest, FirstEntryWithoutThePrefixEndsTheStage) {
  WriteFile("KORVANEL.kit", "00 02 00 00");
  WriteFile("aaa.kit", "00 02 00 00");
  EXPECT_EQ(Load(), "Error: The fit file is not found.\n\n");
  EXPECT_FALSE(loaded_);
}

TEST_F(KitLoadFileTest, DirectoryNamedLikeAKitFileIsNotOpened) {
  ASSERT_EQ(mkdir("KORVANEL.kit", 0755), 0);
  EXPECT_EQ(Load(), "Error: File 'KORVANEL.kit' is not found.\n\n");
  EXPECT_FALSE(loaded_);
}

TEST_F(KitLoadFileTest, LongNameIsOpenedAndShownWhole) {
  std::string name = "KORVANEL" + std::string(138, 'n') + ".kit";
  ASSERT_EQ(name.size(), 150u);
  WriteFile(name, "00 02 00 00");
  EXPECT_EQ(Load(), "OK: File '" + name + "' is open.\n");
  EXPECT_TRUE(loaded_);
  EXPECT_EQ(state_->KitFileName, name);
  EXPECT_EQ(state_->image.count, 4);
}

// Values written side by side, each the low byte of its position.
std::string Values(std::size_t n) {
  std::string text;
  char hex[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(i & 0xFF));
    text += hex;
    if (i % 32 == 31) text += "\r\n";
  }
  return text;
}

TEST_F(KitLoadFileTest, FileOf65535ValuesLoadsWhole) {
  WriteFile("KORVANEL.kit", Values(65535));
  EXPECT_EQ(Load(), "OK: File 'KORVANEL.kit' is open.\n");
  EXPECT_TRUE(loaded_);
  ASSERT_EQ(state_->image.count, 65535);
  for (std::size_t i = 0; i < 65535; ++i) {
    if (state_->image.bytes[i] != (i & 0xFF)) FAIL() << "byte " << i;
  }
}

// One value more would wrap the 16-bit count to 0.
TEST_F(KitLoadFileTest, FileOf65536ValuesIsRefused) {
  WriteFile("KORVANEL.kit", Values(65536));
  EXPECT_EQ(Load(), "OK: File 'KORVANEL.kit' is open.\nError: The upgrade file is error!\n\n");
  EXPECT_FALSE(loaded_);
}

}  // namespace

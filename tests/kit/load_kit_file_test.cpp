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

// Explorer hides the last extension: a kit saved as KORVANEL.kit.txt looks
// right there. With no kit in the folder, the near miss is named.
TEST(KitNearMissTest, AKitWithAFurtherExtensionIsNamedWhenNoKitIsFound) {
  struct Case {
    std::vector<std::string> files;
    std::string printed;
  };
  const std::string notFound = "Error: File '*.kit' is not found.\n";
  const Case cases[] = {
      {{"KORVANEL.kit.txt"}, notFound + "(found 'KORVANEL.kit.txt': rename it to end in .kit)\n\n"},
      {{"korvanel_v2.KIT.bak"}, notFound + "(found 'korvanel_v2.KIT.bak': rename it to end in .kit)\n\n"},
      // No near miss: another family's kit, no further extension, an extension that only starts so.
      {{"FIRMWARE.kit.txt", "KORVANEL.kitold", "KORVANEL.kit."}, notFound + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.front());
    ScratchDirectory scratch;
    ASSERT_TRUE(scratch.ready());
    for (const std::string& name : c.files) WriteFile(name, "00 02 00 00");
    auto state = std::make_unique<WorkingState>();
    const std::string printed =
        PrintedBy([&] { EXPECT_FALSE(LoadKitFile(state->KitFileName, state->image, state->ModelCode)); });
    EXPECT_EQ(printed, c.printed);
  }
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
      {"KORVANEL.kit", true},   {"korvanel.kit", true},  {"KorVaNeL_2.kit", true}, {"KORVANELx.kit", true},
      {"KORVANE.kit", false},   {"KORVAN_L.kit", false}, {"K.kit", false},         {".kit", false},
      {"XKORVANEL.kit", false}, {"KORVANEL", false},  // no kit extension: nothing matches
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    ASSERT_TRUE(scratch.ready());
    WriteFile(c.name, "00 02 00 00");
    auto state = std::make_unique<WorkingState>();
    bool loaded = false;
    std::string printed =
        PrintedBy([&] { loaded = LoadKitFile(state->KitFileName, state->image, state->ModelCode); });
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

// Several kits: each is named, in the search's order, and none is opened;
// the first by name is as often the old kit as the new one.
TEST_F(KitLoadFileTest, SeveralKitFilesAreNamedAndNoneIsOpened) {
  WriteFile("KORVANEL_v2.kit", "00 02 00 00");
  WriteFile("KORVANEL_v1.kit", "00 02 00 00");
  WriteFile("aaa.KIT", "00 02 00 00");
  WriteFile("notes.txt", "");
  EXPECT_EQ(Load(),
            "Error: This folder holds 3 kit files:\n"
            "  aaa.KIT\n"
            "  KORVANEL_v1.kit\n"
            "  KORVANEL_v2.kit\n"
            "Leave only the one to send in the folder, or name it on the command line.\n\n");
  EXPECT_FALSE(loaded_);
  EXPECT_EQ(state_->ModelCode, 0);
}

// A kit named by the user: a path, opened as given; the prefix test reads
// its file name; the folder's own kits are not looked at.
TEST_F(KitLoadFileTest, NamedKitIsTakenByItsPath) {
  ASSERT_EQ(mkdir("a", 0755), 0);
  WriteFile("a/KORVANEL_V2.kit", "00 04\n12 34\nBA FF\n");
  WriteFile("KORVANEL_V1.kit", "00 02 00 00");
  WriteFile("KORVANEL_V0.kit", "00 02 00 00");
  WriteFile("a/FIRMWARE.kit", "00 02 00 00");
  WriteFile("a/korvanel dropped.bin", "00 02 00 00");
  struct Case {
    const char* named;
    const char* printed;
    bool loaded;
  };
  const Case cases[] = {
      {"a/KORVANEL_V2.kit", "OK: File 'a/KORVANEL_V2.kit' is open.\n", true},
      {"./a/../a/KORVANEL_V2.kit", "OK: File './a/../a/KORVANEL_V2.kit' is open.\n", true},
      // Any name, as a file dropped on the program comes.
      {"a/korvanel dropped.bin", "OK: File 'a/korvanel dropped.bin' is open.\n", true},
      // The folder "a" would pass the prefix test as part of a path: only the file's name counts.
      {"a/FIRMWARE.kit", "Error: The fit file is not found.\n\n", false},
      {"KORVANEL_V3.kit", "Error: File 'KORVANEL_V3.kit' is not found.\n\n", false},
      {"a/KORVANEL_V1.kit", "Error: File 'a/KORVANEL_V1.kit' is not found.\n\n", false},
      {"a", "Error: File 'a' is not found.\n\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    state_ = std::make_unique<WorkingState>();
    const std::string printed = PrintedBy(
        [&] { loaded_ = LoadKitFile(state_->KitFileName, state_->image, state_->ModelCode, c.named); });
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(loaded_, c.loaded);
    if (c.loaded) {
      EXPECT_EQ(state_->ModelCode, kModelCode);
      EXPECT_STREQ(state_->KitFileName, c.named);
    }
  }
}

TEST(KitFileNameTest, AKitIsANameEndingInDotKit) {
  for (const char* name : {"a.kit", "A.KIT", ".kit", "x.Kit", "KORVANEL_V1.kit"})
    EXPECT_TRUE(IsKitFileName(name)) << name;
  for (const char* name : {"KORVANEL_V1.kitold", "KORVAN~1.KI", "kit", "a.kit.bak", "a.kitx", "", "a.ki t"}) {
    EXPECT_FALSE(IsKitFileName(name)) << name;
  }
  EXPECT_STREQ(BareFileName("C:\\Kits\\KORVANEL_V2.kit"), "KORVANEL_V2.kit");
  EXPECT_STREQ(BareFileName("../a/KORVANEL_V2.kit"), "KORVANEL_V2.kit");
  EXPECT_STREQ(BareFileName("KORVANEL.kit"), "KORVANEL.kit");
  EXPECT_STREQ(BareFileName("a/"), "");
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

// korvanel-kit, the real binary: what it says of good, damaged and oddly
// written kits, and the kits it packs, which the updater takes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "harness/child_process.h"
#include "harness/temp_folder.h"
#include "kit/kit_builder.h"
#include "support/update_outcome.h"

namespace {

using testsupport::RunResult;

RunResult Kit(const testsupport::TempFolder& folder, const std::vector<std::string>& args) {
  std::vector<std::string> command{KORVANEL_KIT_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  testsupport::ChildOptions options;
  options.folder = folder.path();
  return testsupport::RunChild(command, options);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What the system's own sha256sum says of a file in the folder.
std::string Sha256sum(const testsupport::TempFolder& folder, const std::string& name) {
  testsupport::ChildOptions options;
  options.folder = folder.path();
  const RunResult run = testsupport::RunChild({"sha256sum", name}, options);
  return run.out.substr(0, run.out.find(' '));
}

std::set<std::string> Names(const testsupport::TempFolder& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

const std::string kGood = "verdict: good: the updater would accept this kit\n";
const std::string kBad =
    "verdict: bad: the updater would refuse this kit (\"Error: The upgrade file is error!\")\n";

TEST(KorvanelKitCheck, AGoodKitListsEveryRecord) {
  testsupport::TempFolder folder;
  folder.Write("KORVANEL.kit", "00 04 12 34 BA FF\r\n00 05 01 02 03 FA FF\r\n");
  const RunResult run = Kit(folder, {"check", "KORVANEL.kit"});
  EXPECT_EQ(run.out,
            "file: KORVANEL.kit (41 bytes)\n"
            "values read: 13, to the end of the file\n"
            "record 1: offset 0, length 4 (2 payload bytes), checksum 0xFFBA\n"
            "record 2: offset 6, length 5 (3 payload bytes), checksum 0xFFFA\n"
            "records: 2, 13 bytes\n" +
                kGood);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitStatus, 0);
}

struct Damaged {
  const char* name;
  std::string text;
  std::string fault;  // the line that names the record and why
};

void PrintTo(const Damaged& c, std::ostream* os) { *os << c.name; }

class KorvanelKitDamaged : public testing::TestWithParam<Damaged> {};

TEST_P(KorvanelKitDamaged, NamesTheRecordItsOffsetAndWhy) {
  testsupport::TempFolder folder;
  folder.Write("KORVANEL.kit", GetParam().text);
  const RunResult run = Kit(folder, {"check", "KORVANEL.kit"});
  EXPECT_TRUE(Has(run.out, "bad: " + GetParam().fault + "\n")) << run.out;
  EXPECT_TRUE(Has(run.out, kBad)) << run.out;
  EXPECT_EQ(run.exitStatus, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Kits, KorvanelKitDamaged,
    testing::Values(
        Damaged{"ChecksumOfTheSecondRecord", "00 04 12 34 BA FF 00 04 12 35 BA FF",
                "record 2 at offset 6: checksum stored 0xFFBA, computed 0xFFB9"},
        Damaged{"LengthZero", "00 04 12 34 BA FF 00 00 00 00",
                "record 2 at offset 6: length 0 is below 2, the length field's own size"},
        Damaged{"RecordPastTheEnd", "00 09 12 34 BA FF",
                "record 1 at offset 0: length 9 needs 11 bytes, but only 6 values are left from there"},
        Damaged{"LoneByteAfterTheLastRecord", "00 02 00 00 00",
                "record 2 at offset 4: only 1 byte left, no room for its length field"},
        Damaged{"EmptyFile", "", "no value could be read: the kit holds nothing"},
        Damaged{"WhiteSpaceOnly", " \r\n\t", "no value could be read: the kit holds nothing"},
        Damaged{"ErrorPageUnderTheKitsName", "<html>404</html>",
                "no value could be read: the kit holds nothing"}),
    [](const testing::TestParamInfo<Damaged>& param) { return std::string(param.param.name); });

TEST(KorvanelKitCheck, MoreValuesThanTheCountHoldsAreRefused) {
  testsupport::TempFolder folder;
  std::string text;
  for (int i = 0; i < 65536; ++i) text += "00 ";
  folder.Write("KORVANEL.kit", text);
  const RunResult run = Kit(folder, {"check", "KORVANEL.kit"});
  EXPECT_TRUE(Has(run.out, "values read: more than 65535: the count cannot hold them\n")) << run.out;
  EXPECT_TRUE(Has(run.out, kBad));
  EXPECT_EQ(run.exitStatus, 1);
}

TEST(KorvanelKitCheck, ReadingThatStopsEarlyIsShownWithWhatFollows) {
  // What follows the stop: nothing that reads as values, values that make no
  // record (a comment: the kit is good as read), or a record (the kit was cut
  // short, and the updater refuses it).
  struct Case {
    std::string text;
    std::string stop;
    std::string follows;  // a line the check prints about it, or ""
    bool good;
  };
  const std::string kWarning =
      "warning: 6 hexadecimal digits follow the stop, but no record; the updater ignores "
      "everything from there on";
  const std::vector<Case> cases = {
      {"00 04 12 34 BA FF G4 00 04 12 34 BA FF",
       "the reading stopped at byte 18: 'G' (0x47) cannot begin a value",
       "bad: the text after the stop holds a record (length 4, from byte 21): the kit is cut short", false},
      {"00 04 12 34 BA FF # end of kit 2.01",
       "the reading stopped at byte 18: '#' (0x23) cannot begin a value", kWarning, true},
      {"00 04 12 34 BA FF - ", "the reading stopped at byte 18: the sign '-' has no digit after it", "",
       true},
      {"00 04 12 34 BA FF 0x", "the reading stopped at byte 18: the prefix '0x' has no digit after it", "",
       true},
      {"00 04 12 34 BA FF \xEF\xBB\xBF", "the reading stopped at byte 18: byte 0xEF cannot begin a value", "",
       true},
  };
  for (const Case& c : cases) {
    testsupport::TempFolder folder;
    folder.Write("KORVANEL.kit", c.text);
    const RunResult run = Kit(folder, {"check", "KORVANEL.kit"});
    EXPECT_TRUE(Has(run.out, "values read: 6; " + c.stop + "\n")) << run.out;
    if (!c.follows.empty()) {
      EXPECT_TRUE(Has(run.out, c.follows + "\n")) << run.out;
    }
    EXPECT_EQ(Has(run.out, "follow the stop"), c.follows == kWarning) << run.out;
    EXPECT_TRUE(Has(run.out, c.good ? kGood : kBad)) << run.out;
    EXPECT_EQ(run.exitStatus, c.good ? 0 : 1);
  }
}

// The updater's whole rule, the name included: a good kit under a name the
// updater refuses is no kit it would send.
TEST(KorvanelKitCheck, TheNameAsTheUpdaterTestsIt) {
  const std::string kBadName =
      "verdict: bad: the updater would refuse this kit's name, which must begin with KORVANEL "
      "(\"Error: The fit file is not found.\")\n";
  // Named on the command line the updater takes any ending, but its folder's
  // search only a .kit: a kit is made to be found there.
  const std::string kNotFound =
      "verdict: bad: the updater would not find this kit in its folder, where a kit's name ends in .kit "
      "(\"Error: File '*.kit' is not found.\")\n";
  const struct {
    const char* path;
    const std::string& verdict;
  } cases[] = {
      {"firmware.kit", kBadName},     {"KORVANE.kit", kBadName},       {"KORVANEL/firmware.kit", kBadName},
      {"korvanel_v2.KIT", kGood},     {"KorVanel_V3.kit", kGood},      {"kits/KORVANEL.kit", kGood},
      {"KORVANEL_V2.txt", kNotFound}, {"KORVANEL.kit.bak", kNotFound},
  };
  testsupport::TempFolder folder;
  std::filesystem::create_directory(folder.path() / "KORVANEL");
  std::filesystem::create_directory(folder.path() / "kits");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    folder.Write(c.path, "00 04 12 34 BA FF\n");
    const RunResult run = Kit(folder, {"check", c.path});
    EXPECT_TRUE(Has(run.out, "records: 1, 6 bytes\n" + c.verdict)) << run.out;
    EXPECT_FALSE(Has(run.out, "warning")) << run.out;
    EXPECT_EQ(run.exitStatus, &c.verdict == &kGood ? 0 : 1);
  }
  // A damaged kit is told as damaged, whatever its name.
  folder.Write("firmware.kit", "00 04 12 34 BA FE\n");
  const RunResult damaged = Kit(folder, {"check", "firmware.kit"});
  EXPECT_TRUE(Has(damaged.out, kBad)) << damaged.out;
  EXPECT_FALSE(Has(damaged.out, kBadName)) << damaged.out;
}

// One way of reading options: "--opt VALUE" and "--opt=VALUE", "--", help
// for every command, one style of error.
TEST(KorvanelKitOptions, EitherFormAndHelpEverywhere) {
  testsupport::TempFolder folder;
  folder.Write("fw.bin", std::string(600, 'z'));
  folder.Write("-odd.bin", std::string(600, 'z'));
  const RunResult joined =
      Kit(folder, {"pack", "--record-size=100", "--image-out=a.bin", "-o=KORVANEL_A.kit", "fw.bin"});
  const RunResult apart = Kit(folder, {"pack", "--record-size", "100", "--image-out", "b.bin", "-o",
                                       "KORVANEL_B.kit", "--", "-odd.bin"});
  ASSERT_EQ(joined.exitStatus, 0) << joined.err;
  ASSERT_EQ(apart.exitStatus, 0) << apart.err;
  EXPECT_EQ(testsupport::ReadText(folder.path() / "KORVANEL_A.kit"),
            testsupport::ReadText(folder.path() / "KORVANEL_B.kit"));
  EXPECT_EQ(testsupport::ReadText(folder.path() / "a.bin"), testsupport::ReadText(folder.path() / "b.bin"));

  for (const std::vector<std::string>& help : {std::vector<std::string>{"check", "--help"},
                                               {"info", "-h"},
                                               {"pack", "--help"},
                                               {"pack", "-o", "x", "-h"}}) {
    const RunResult run = Kit(folder, help);
    EXPECT_EQ(run.exitStatus, 0) << help[0];
    EXPECT_EQ(run.out.rfind("usage: korvanel-kit check FILE...\n", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
  }
  const struct {
    std::vector<std::string> args;
    std::string err;  // its first line
  } refused[] = {
      {{"check", "--frobnicate", "x.kit"}, "korvanel-kit: unknown option '--frobnicate'\n"},
      {{"pack", "--record-size"}, "korvanel-kit: option '--record-size' needs a number\n"},
      {{"pack", "--output=", "fw.bin"}, "korvanel-kit: option '--output' needs a file name\n"},
      {{"pack", "--help=yes"}, "korvanel-kit: option '--help' takes no value\n"},
  };
  for (const auto& c : refused) {
    const RunResult run = Kit(folder, c.args);
    EXPECT_EQ(run.exitStatus, 2) << c.err;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), c.err);
    EXPECT_TRUE(Has(run.err, "usage: korvanel-kit check FILE...\n")) << run.err;
  }
}

TEST(KorvanelKitCheck, UsageErrorsAndUnreadableFiles) {
  testsupport::TempFolder folder;
  EXPECT_EQ(Kit(folder, {}).exitStatus, 2);
  EXPECT_EQ(Kit(folder, {"check"}).exitStatus, 2);
  EXPECT_EQ(Kit(folder, {"frobnicate", "x"}).exitStatus, 2);
  const RunResult missing = Kit(folder, {"check", "NOPE.kit"});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(Has(missing.err, "NOPE.kit")) << missing.err;
  const RunResult help = Kit(folder, {"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_TRUE(Has(help.out, "usage: korvanel-kit check FILE"));
  EXPECT_EQ(Kit(folder, {"check", "--frobnicate", "x.kit"}).exitStatus, 2);
  EXPECT_EQ(Kit(folder, {"info", "a.kit", "b.kit"}).exitStatus, 2);
  const RunResult version = Kit(folder, {"--version"});
  EXPECT_EQ(version.out, std::string("korvanel-kit ") + KORVANEL_VERSION + "\n");
  EXPECT_EQ(version.exitStatus, 0);
}

TEST(KorvanelKitCheck, SeveralFilesAndStandardInputEachInTurn) {
  testsupport::TempFolder folder;
  const std::string good = "00 04 12 34 BA FF\n";
  folder.Write("KORVANEL_A.kit", good);
  folder.Write("KORVANEL_B.kit", "00 04 12 34 BA FE\n");
  const std::string goodBlock =
      "values read: 6, to the end of the file\n"
      "record 1: offset 0, length 4 (2 payload bytes), checksum 0xFFBA\n"
      "records: 1, 6 bytes\n" +
      kGood;

  testsupport::ChildOptions options;
  options.folder = folder.path();
  options.input = good;
  // A name of - is standard input, and there is no kit file name to warn about.
  const RunResult all = testsupport::RunChild({KORVANEL_KIT_BINARY, "check", "KORVANEL_A.kit", "-"}, options);
  EXPECT_EQ(all.out, "file: KORVANEL_A.kit (18 bytes)\n" + goodBlock + "\nfile: standard input (18 bytes)\n" +
                         goodBlock);
  EXPECT_EQ(all.exitStatus, 0);

  // One bad or missing file makes the whole check bad, and the others are still read.
  const RunResult mixed = Kit(folder, {"check", "KORVANEL_B.kit", "NOPE.kit", "KORVANEL_A.kit"});
  EXPECT_TRUE(Has(mixed.out, "file: KORVANEL_B.kit (18 bytes)\n")) << mixed.out;
  EXPECT_TRUE(Has(mixed.out, kBad)) << mixed.out;
  EXPECT_TRUE(Has(mixed.out, "file: KORVANEL_A.kit (18 bytes)\n" + goodBlock)) << mixed.out;
  EXPECT_TRUE(Has(mixed.err, "korvanel-kit: NOPE.kit: ")) << mixed.err;
  EXPECT_EQ(mixed.exitStatus, 1);
}

TEST(KorvanelKitInfo, TellsWhatTheUpdateSends) {
  testsupport::TempFolder folder;
  // Records of 23 and 24 bytes: one chunk, then a full one and one of 1 byte.
  const std::vector<std::uint8_t> image = kit::MakeImage(std::vector<std::size_t>{23, 24}, 4);
  folder.Write("image.bin", std::string(image.begin(), image.end()));
  folder.Write("KORVANEL.kit", kit::ToKitText(image));
  const RunResult run = Kit(folder, {"info", "KORVANEL.kit"});
  EXPECT_EQ(run.out,
            "records: 2, of 23 to 24 bytes\n"
            "image: 47 bytes, 39 of them payload\n"
            "image sha256: " +
                Sha256sum(folder, "image.bin") +
                "\n"
                "messages: 4 (1 update request, 3 record chunks of up to 23 bytes as 46 characters)\n"
                "bytes sent: 109, System Exclusive framing included\n"
                "replies: at least 3 (one per record, and one to the request)\n"
                "shortest update: 3 ms (a 1 ms pause after every chunk, every reply at once)\n");
  EXPECT_EQ(run.exitStatus, 0);

  folder.Write("BAD.kit", "00 04 12 34 BA FE");
  const RunResult bad = Kit(folder, {"info", "BAD.kit"});
  EXPECT_EQ(bad.exitStatus, 1);
  EXPECT_EQ(bad.out, "");
}

TEST(KorvanelKitPack, APackedKitRoundTripsAndTheUpdaterTakesIt) {
  testsupport::TempFolder folder;
  // No two records alike: the device takes a record equal to the last one as its repeat.
  std::string firmware;
  std::uint32_t seed = 12345;
  for (int i = 0; i < 1000; ++i) firmware += static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  folder.Write("boot.bin", firmware.substr(0, 300));
  folder.Write("main.bin", firmware.substr(300));
  const RunResult pack =
      Kit(folder, {"pack", "--record-size=256", "--image-out=image.bin", "boot.bin", "main.bin"});
  ASSERT_EQ(pack.exitStatus, 0) << pack.err;
  EXPECT_EQ(pack.err, "");
  // Each file is cut on its own: 256 + 44, then 256 + 256 + 188.
  const std::string image = testsupport::ReadText(folder.path() / "image.bin");
  EXPECT_EQ(pack.out, kit::ToKitText(std::vector<std::uint8_t>(image.begin(), image.end())));
  folder.Write("KORVANEL.kit", pack.out);

  const RunResult check = Kit(folder, {"check", "KORVANEL.kit"});
  EXPECT_TRUE(Has(check.out, "record 2: offset 260, length 46 (44 payload bytes)")) << check.out;
  EXPECT_TRUE(Has(check.out, "record 5: offset 828, length 190 (188 payload bytes)")) << check.out;
  EXPECT_TRUE(Has(check.out, "records: 5, 1020 bytes\n" + kGood)) << check.out;

  // The digest is the image's, whatever the layout of its text.
  const RunResult info = Kit(folder, {"info", "KORVANEL.kit"});
  EXPECT_TRUE(Has(info.out, "image sha256: " + Sha256sum(folder, "image.bin") + "\n")) << info.out;

  const inproc::Bytes bytes(image.begin(), image.end());
  const inproc::Outcome update = inproc::Update(bytes, inproc::DeviceConfig());
  EXPECT_EQ(update.exitStatus, 0) << update.out;
  EXPECT_EQ(update.accepted, bytes);
}

// -o writes the kit whole or not at all: a pack that fails at any point
// leaves the kit that was there before (or none) and no temporary file.
TEST(KorvanelKitPack, AnOutputFileIsWrittenWholeOrNotAtAll) {
  testsupport::TempFolder folder;
  std::string firmware;
  for (int i = 0; i < 3000; ++i) firmware += static_cast<char>(i * 7 + i / 256);
  folder.Write("fw.bin", firmware);
  folder.Write("empty.bin", "");
  const RunResult piped = Kit(folder, {"pack", "fw.bin"});
  ASSERT_EQ(piped.exitStatus, 0) << piped.err;

  const RunResult packed = Kit(folder, {"pack", "-o", "KORVANEL.kit", "fw.bin"});
  EXPECT_EQ(packed.exitStatus, 0) << packed.err;
  EXPECT_EQ(packed.out, "");
  EXPECT_EQ(testsupport::ReadText(folder.path() / "KORVANEL.kit"), piped.out);
  EXPECT_EQ(std::filesystem::status(folder.path() / "KORVANEL.kit").permissions() &
                std::filesystem::perms::others_read,
            std::filesystem::perms::others_read);  // not the temporary file's 0600
  EXPECT_EQ(Names(folder), (std::set<std::string>{"KORVANEL.kit", "empty.bin", "fw.bin"}));

  const std::string old = "00 04 12 34 BA FF\n";
  const struct {
    const char* name;
    std::vector<std::string> command;
  } failures[] = {
      {"no input", {KORVANEL_KIT_BINARY, "pack", "--output=KORVANEL.kit", "empty.bin"}},
      {"missing input", {KORVANEL_KIT_BINARY, "pack", "-o", "KORVANEL.kit", "fw.bin", "gone.bin"}},
      // The disk fills half way: files of at most a few blocks, and the signal for it ignored.
      {"write error",
       {"/bin/sh", "-c", "ulimit -f 4; trap '' XFSZ; exec \"$0\" pack -o KORVANEL.kit fw.bin",
        KORVANEL_KIT_BINARY}},
      {"a folder in the way", {KORVANEL_KIT_BINARY, "pack", "-o", "sub", "fw.bin"}},
  };
  for (const auto& failure : failures) {
    folder.Write("KORVANEL.kit", old);
    std::filesystem::create_directory(folder.path() / "sub");
    testsupport::ChildOptions options;
    options.folder = folder.path();
    const RunResult run = testsupport::RunChild(failure.command, options);
    EXPECT_EQ(run.exitStatus, 1) << failure.name << ": " << run.err;
    EXPECT_NE(run.err, "") << failure.name;
    EXPECT_EQ(testsupport::ReadText(folder.path() / "KORVANEL.kit"), old) << failure.name;
    EXPECT_EQ(Names(folder), (std::set<std::string>{"KORVANEL.kit", "empty.bin", "fw.bin", "sub"}))
        << failure.name;
  }
  // A folder that does not exist: nothing made anywhere.
  const RunResult nowhere = Kit(folder, {"pack", "-o", "no/such/KORVANEL.kit", "fw.bin"});
  EXPECT_EQ(nowhere.exitStatus, 1);
  EXPECT_TRUE(Has(nowhere.err, "no/such/KORVANEL.kit")) << nowhere.err;
  EXPECT_EQ(Kit(folder, {"pack", "-o"}).exitStatus, 2);

  // A name the updater would refuse is written all the same, with a warning.
  const RunResult refusedName = Kit(folder, {"pack", "-o", "firmware.kit", "fw.bin"});
  EXPECT_EQ(refusedName.exitStatus, 0);
  EXPECT_EQ(
      refusedName.err,
      "korvanel-kit: warning: the updater would refuse the name firmware.kit: a kit's name must begin with "
      "KORVANEL\n");
  EXPECT_EQ(testsupport::ReadText(folder.path() / "firmware.kit"), piped.out);
  const RunResult notAKit = Kit(folder, {"pack", "-o", "KORVANEL.txt", "fw.bin"});
  EXPECT_EQ(notAKit.exitStatus, 0);
  EXPECT_EQ(notAKit.err,
            "korvanel-kit: warning: the updater would not find KORVANEL.txt in its folder: a kit's name ends "
            "in .kit\n");
}

TEST(KorvanelKitPack, RefusesWhatCouldNotBeAKit) {
  testsupport::TempFolder folder;
  folder.Write("empty.bin", "");
  folder.Write("big.bin", std::string(65532, 'x'));  // 65532 payload bytes need more than 65535 values
  const RunResult empty = Kit(folder, {"pack", "empty.bin"});
  EXPECT_EQ(empty.exitStatus, 1);
  EXPECT_EQ(empty.out, "");
  const RunResult big = Kit(folder, {"pack", "--record-size=65531", "big.bin"});
  EXPECT_EQ(big.exitStatus, 1);
  EXPECT_EQ(big.out, "");
  EXPECT_TRUE(Has(big.err, "more than 65535 values")) << big.err;
  EXPECT_EQ(Kit(folder, {"pack", "--record-size=0", "big.bin"}).exitStatus, 2);
  EXPECT_EQ(Kit(folder, {"pack"}).exitStatus, 2);
  // The largest kit there is: one record of 65531 payload bytes.
  folder.Write("largest.bin", std::string(65531, 'y'));
  const RunResult largest = Kit(folder, {"pack", "--record-size=65531", "largest.bin"});
  EXPECT_EQ(largest.exitStatus, 0) << largest.err;
}

}  // namespace

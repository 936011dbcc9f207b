// Whole runs of the real updater: a fresh folder with the kit files of each
// case, nothing on standard input, and its standard output compared byte for
// byte. No MIDI device is present, so a sound kit ends at the device stage.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "harness/temp_folder.h"
#include "run_updater.h"
#include "support/updater_texts.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

using testsupport::texts::kBanner;
using testsupport::texts::kPause;
using testsupport::texts::WithCrLf;
constexpr char kNoDevice[] = "Error: Did not find the USB Audio device, please check!\n\n";
constexpr char kUpgradeFileError[] = "Error: The upgrade file is error!\n\n";

std::string Opened(const std::string& name) { return "OK: File '" + name + "' is open.\n"; }
std::string NotFound(const std::string& name) { return "Error: File '" + name + "' is not found.\n\n"; }

// Three sound records (no payload, two bytes, three bytes), one per line.
constexpr char kSoundKit[] =
    "00 02 00 00\r\n"
    "00 04 12 34 BA FF\r\n"
    "00 05 FF FF FF 03 FD\r\n";

std::string Repeat(const std::string& text, std::size_t times) {
  std::string all;
  all.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

// One record as large as the 16-bit count allows: 65535 values in all.
std::string LargestSoundKit() {
  // L = 65533: 65531 payload bytes of 0x01, whose sum 0xFFFB needs 0x0005.
  return "FF FD\n" + Repeat("01", 65531) + "\n05 00\n";
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
}

enum class Where { Everywhere, LinuxOnly, WindowsOnly };

struct WholeRunCase {
  const char* name;
  std::function<void(const fs::path&)> prepare;  // fills the folder
  std::string expected;                          // what follows the banner, up to the pause
  int exit_status;
  std::vector<std::string> arguments = {};
  Where where = Where::Everywhere;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const WholeRunCase& c, std::ostream* os) { *os << c.name; }

std::function<void(const fs::path&)> Files(std::vector<std::pair<std::string, std::string>> files) {
  return [files](const fs::path& folder) {
    for (const auto& [name, bytes] : files) WriteFile(folder / name, bytes);
  };
}

const std::string kLongName = "KORVANEL" + std::string(138, 'x') + ".kit";  // 150 characters

std::vector<WholeRunCase> Cases() {
  return {
      // The file stage.
      {"NoKitFile", Files({{"readme.txt", "00 02 00 00"}}), NotFound("*.kit"), 1},
      {"NameWithoutPrefix", Files({{"FIRMWARE.kit", kSoundKit}}), "Error: The fit file is not found.\n\n", 1},
      {"NameWithPartOfPrefix", Files({{"KORVANE.kit", kSoundKit}}), "Error: The fit file is not found.\n\n",
       1},
      {"NameShorterThanPrefix", Files({{"k.kit", kSoundKit}}), "Error: The fit file is not found.\n\n", 1},
      {"LowerCasePrefix", Files({{"korvanel.kit", kSoundKit}}), Opened("korvanel.kit") + kNoDevice, 1},
      {"MixedCaseNameAndExtension", Files({{"KorVanel_v3.KIT", kSoundKit}}),
       Opened("KorVanel_v3.KIT") + kNoDevice, 1},
      {"LongNameShownWhole", Files({{kLongName, kSoundKit}}), Opened(kLongName) + kNoDevice, 1},
      {"KitIsADirectory", [](const fs::path& folder) { fs::create_directory(folder / "KORVANEL.kit"); },
       NotFound("KORVANEL.kit"), 1},
      {"KitIsADanglingLink",
       [](const fs::path& folder) { fs::create_symlink(folder / "gone.bin", folder / "KORVANEL.kit"); },
       NotFound("KORVANEL.kit"),
       1,
       {},
       Where::LinuxOnly},
      // Opened as a file, a FIFO waited for a writer for ever.
      {"KitIsAFifo",
       [](const fs::path& folder) { mkfifo((folder / "KORVANEL.kit").c_str(), 0644); },
       NotFound("KORVANEL.kit"),
       1,
       {},
       Where::LinuxOnly},
      {"KitIsADeviceNode",
       [](const fs::path& folder) { fs::create_symlink("/dev/zero", folder / "KORVANEL.kit"); },
       NotFound("KORVANEL.kit"),
       1,
       {},
       Where::LinuxOnly},
      // Two kits: both named, neither sent (the order is the search's: Wine keeps the host's).
      {"TwoKitsAreRefused",
       Files({{"KORVANEL_v2.kit", kSoundKit}, {"KORVANEL_v1.kit", kSoundKit}, {"notes.txt", ""}}),
       "Error: This folder holds 2 kit files:\n  KORVANEL_v1.kit\n  KORVANEL_v2.kit\n"
       "Leave only the one to send in the folder, or name it on the command line.\n\n",
       1,
       {},
       Where::Everywhere},
      {"KitWithoutPrefixAmongTwoIsRefusedToo",
       Files({{"AAA.kit", kSoundKit}, {"KORVANEL.kit", kSoundKit}}),
       "Error: This folder holds 2 kit files:\n  AAA.kit\n  KORVANEL.kit\n"
       "Leave only the one to send in the folder, or name it on the command line.\n\n",
       1,
       {},
       Where::Everywhere},
      // A kit named on the command line, by a path, in place of the folder's own.
      {"NamedKitIsUsed",
       [](const fs::path& folder) {
         fs::create_directory(folder / "new");
         WriteFile(folder / "new" / "KORVANEL_V2.kit", kSoundKit);
         WriteFile(folder / "KORVANEL_V1.kit", "00 02 00 00");
       },
       Opened("new/KORVANEL_V2.kit") + kNoDevice,
       1,
       {"new/KORVANEL_V2.kit"}},
      // Named, it is sent however many kits the folder holds; its own name is tested.
      {"NamedKitAmongSeveral",
       Files({{"KORVANEL_V1.kit", kSoundKit}, {"KORVANEL_V2.kit", "00 02 00 01"}}),
       Opened("KORVANEL_V2.kit") + kUpgradeFileError,
       1,
       {"KORVANEL_V2.kit"}},
      {"NamedKitWithoutPrefix",
       Files({{"KORVANEL.kit", kSoundKit}, {"FIRMWARE.kit", kSoundKit}}),
       "Error: The fit file is not found.\n\n",
       1,
       {"FIRMWARE.kit"}},
      {"NamedKitThatDoesNotExist",
       Files({{"KORVANEL_V1.kit", kSoundKit}}),
       NotFound("../a/KORVANEL_V2.kit"),
       1,
       {"../a/KORVANEL_V2.kit"}},
      // A file dropped on the program on Windows may have any name.
      {"NamedFileOfAnyExtension",
       Files({{"KORVANEL_V2.txt", kSoundKit}, {"KORVANEL_V1.kit", "00 02 00 01"}}),
       Opened("KORVANEL_V2.txt") + kNoDevice,
       1,
       {"KORVANEL_V2.txt"}},

      // The validation stage.
      {"DamagedRecord", Files({{"KORVANEL.kit", "00 02 00 00\n00 04 12 34 FF BA\n00 02 00 00\n"}}),
       Opened("KORVANEL.kit") + kUpgradeFileError, 1},
      {"OneByteChangedInPayload", Files({{"KORVANEL.kit", "00 02 00 00\n00 04 12 35 BA FF\n"}}),
       Opened("KORVANEL.kit") + kUpgradeFileError, 1},
      {"RecordWithLengthZero", Files({{"KORVANEL.kit", "00 00 00 00"}}),
       Opened("KORVANEL.kit") + kUpgradeFileError, 1},
      {"RecordWithLengthOne", Files({{"KORVANEL.kit", "00 01 00 00 00"}}),
       Opened("KORVANEL.kit") + kUpgradeFileError, 1},
      // Its checksum would be read from beyond the loaded bytes.
      {"RecordPastTheEnd", Files({{"KORVANEL.kit", "00 04 00 00"}}),
       Opened("KORVANEL.kit") + kUpgradeFileError, 1},
      {"LoneByteAfterLastRecord", Files({{"KORVANEL.kit", "00 02 00 00 00"}}),
       Opened("KORVANEL.kit") + kUpgradeFileError, 1},
      // 65536 values would wrap the count to an empty image.
      {"TooManyValues", Files({{"KORVANEL.kit", Repeat("00 ", 65536)}}),
       Opened("KORVANEL.kit") + kUpgradeFileError, 1},
      {"LargestKitPasses", Files({{"KORVANEL.kit", LargestSoundKit()}}), Opened("KORVANEL.kit") + kNoDevice,
       1},

      // On to the device stage, which finds no device here.
      {"SoundKitReachesDeviceStage", Files({{"KORVANEL.kit", kSoundKit}}), Opened("KORVANEL.kit") + kNoDevice,
       1},
      {"ReadingStopsAtFirstNonValue", Files({{"KORVANEL.kit", "0x00 0x02 0x00 0x00 stop 00 04"}}),
       Opened("KORVANEL.kit") + kNoDevice, 1},
      // Read on past the stop, the text holds more records: the kit was cut
      // short, and what came before the stop is not the whole firmware.
      {"TwoKitsJoinedAtAByteOrderMark",
       Files({{"KORVANEL.kit", std::string(kSoundKit) + "\xEF\xBB\xBF" + kSoundKit}}),
       Opened("KORVANEL.kit") + kUpgradeFileError, 1},
      {"CommentLineBetweenRecords",
       Files(
           {{"KORVANEL.kit", "00 02 00 00\r\n# the rest\r\n00 04 12 34 BA FF\r\n00 05 FF FF FF 03 FD\r\n"}}),
       Opened("KORVANEL.kit") + kUpgradeFileError, 1},
      {"NulByteBetweenRecords",
       Files({{"KORVANEL.kit", std::string("00 02 00 00\r\n") + '\0' + "00 04 12 34 BA FF\r\n"}}),
       Opened("KORVANEL.kit") + kUpgradeFileError, 1},
      {"CommentAtTheEndIsIgnored",
       Files({{"KORVANEL.kit", std::string(kSoundKit) + "# end of kit 2.01\r\n"}}),
       Opened("KORVANEL.kit") + kNoDevice, 1},
      {"EmptyKitIsRefused", Files({{"KORVANEL.kit", ""}}), Opened("KORVANEL.kit") + kUpgradeFileError, 1},
      // An error page saved under the kit's name: no value can be read at all.
      {"KitWithNoValueIsRefused", Files({{"KORVANEL.kit", "<html>404 Not Found</html>\n"}}),
       Opened("KORVANEL.kit") + kUpgradeFileError, 1},
      // Every plain argument names the kit: a mistyped name is not found,
      // and the folder's own kit is never sent in its place.
      {"MistypedExtension",
       Files({{"KORVANEL_OLD.kit", kSoundKit}}),
       NotFound("../new/KORVANEL_V3.kt"),
       1,
       {"../new/KORVANEL_V3.kt"}},
      {"NameWithoutExtension",
       Files({{"KORVANEL_OLD.kit", kSoundKit}}),
       NotFound("../new/KORVANEL_V3"),
       1,
       {"../new/KORVANEL_V3"}},
      {"WindowsPathWithoutExtension",
       Files({{"KORVANEL.kit", kSoundKit}}),
       NotFound("C:\\Kits\\KORVANEL_V2"),
       1,
       {"C:\\Kits\\KORVANEL_V2"}},
      {"PlainWordIsNoKit", Files({{"KORVANEL.kit", kSoundKit}}), NotFound("hello"), 1, {"hello"}},
      {"FolderIsNoKit",
       [](const fs::path& folder) {
         fs::create_directory(folder / "new");
         WriteFile(folder / "KORVANEL.kit", kSoundKit);
       },
       NotFound("new"),
       1,
       {"new"}},
      // "--" ends the options: what follows is the kit's name, however it begins.
      {"OptionsEndAtDoubleDash",
       Files({{"KORVANEL.kit", kSoundKit}}),
       NotFound("--list"),
       1,
       {"--", "--list"}},
      {"KitAfterDoubleDash",
       Files({{"KORVANEL_V2.kit", kSoundKit}}),
       Opened("KORVANEL_V2.kit") + kNoDevice,
       1,
       {"--", "KORVANEL_V2.kit"}},
      // Off Windows a slash begins a path.
      {"SlashArgumentIsAPath",
       Files({{"KORVANEL.kit", kSoundKit}}),
       NotFound("/list"),
       1,
       {"/list"},
       Where::LinuxOnly},
  };
}

// Wine takes seconds to start.
std::chrono::seconds Limit(const UpdaterUnderTest& updater) { return updater.UnderWine() ? 60s : 20s; }

class InFreshFolder : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ready()); }

  testsupport::TempFolder scratch_{"korvanel-wholerun"};
  const fs::path& folder_ = scratch_.path();
};

class WholeRun : public InFreshFolder, public ::testing::WithParamInterface<WholeRunCase> {};

TEST_P(WholeRun, PrintsExactTextAndExitStatus) {
  const WholeRunCase& c = GetParam();
  const UpdaterUnderTest updater = UpdaterUnderTest::FromEnvironment();
  ASSERT_FALSE(updater.binary.empty()) << "KORVANEL_UPDATER names no updater";
  if (c.where == Where::LinuxOnly && updater.UnderWine()) GTEST_SKIP() << "a POSIX file system case";
  if (c.where == Where::WindowsOnly && !updater.UnderWine()) GTEST_SKIP() << "a Windows case";

  c.prepare(folder_);
  const testsupport::RunResult run = RunUpdater(updater, folder_, c.arguments, Limit(updater));
  ASSERT_FALSE(run.timedOut) << "the updater did not end; output so far:\n" << run.out;

  std::string expected = std::string(kBanner) + c.expected;
  if (!updater.UnderWine()) expected += kPause;
  if (updater.crlf) expected = WithCrLf(expected);
  if (updater.UnderWine()) {
    // Wine's own command interpreter words the pause its own way.
    ASSERT_GT(run.out.size(), expected.size()) << "no pause prompt after:\n" << run.out;
    EXPECT_EQ(run.out.substr(0, expected.size()), expected);
  } else {
    EXPECT_EQ(run.out, expected);
  }
  EXPECT_EQ(run.err, "") << "the updater wrote to the error stream";
  EXPECT_EQ(run.exitStatus, c.exit_status);
}

// The pause waits for exactly one key: the updater stays at its prompt while
// the input is open and silent, and ends on the first byte, with no Enter.
using PauseAtEnd = InFreshFolder;

TEST_F(PauseAtEnd, WaitsForOneKeyFromAnOpenPipe) {
  const UpdaterUnderTest updater = UpdaterUnderTest::FromEnvironment();
  if (updater.UnderWine()) GTEST_SKIP() << "Wine's own pause";
  testsupport::ChildOptions options;
  options.keyAtPrompt = testsupport::KeyAtPrompt{"Press any key to continue . . . ", 300ms, "k"};
  const testsupport::RunResult run = RunUpdater(updater, folder_, {}, 20s, options);
  ASSERT_FALSE(run.timedOut) << "one key did not end the pause; output:\n" << run.out;
  EXPECT_TRUE(run.waitedAtPrompt) << "the pause did not wait for the key";
  std::string expected = std::string(kBanner) + NotFound("*.kit") + kPause;
  EXPECT_EQ(run.out, updater.crlf ? WithCrLf(expected) : expected);
  EXPECT_EQ(run.exitStatus, 1);
}

// An ending signal at the pause ends the run by its default action, with no
// further output; one ignored from the start stays ignored.
struct SignalAtPause {
  const char* name;
  int signal_number;
  bool ignored_at_start;
};

void PrintTo(const SignalAtPause& c, std::ostream* os) { *os << c.name; }

class SignalAtThePause : public InFreshFolder, public ::testing::WithParamInterface<SignalAtPause> {};

TEST_P(SignalAtThePause, EndsByItsDefaultAction) {
  const UpdaterUnderTest updater = UpdaterUnderTest::FromEnvironment();
  if (updater.UnderWine()) GTEST_SKIP() << "POSIX signals";
  const SignalAtPause& c = GetParam();
  testsupport::ChildOptions options;
  options.keyAtPrompt =
      testsupport::KeyAtPrompt{"Press any key to continue . . . ", 200ms, "k", c.signal_number};
  if (c.ignored_at_start) options.ignoredSignal = c.signal_number;
  const testsupport::RunResult run = RunUpdater(updater, folder_, {}, 20s, options);
  ASSERT_FALSE(run.timedOut) << run.out;
  const std::string shown = std::string(kBanner) + NotFound("*.kit") + "Press any key to continue . . . ";
  if (c.ignored_at_start) {
    EXPECT_EQ(run.out, shown + "\n");
    EXPECT_EQ(run.exitStatus, 1);
  } else {
    EXPECT_EQ(run.out, shown);
    EXPECT_EQ(run.signal, c.signal_number);
  }
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalAtThePause,
                         ::testing::Values(SignalAtPause{"Interrupt", SIGINT, false},
                                           SignalAtPause{"Terminate", SIGTERM, false},
                                           SignalAtPause{"HangUp", SIGHUP, false},
                                           SignalAtPause{"Quit", SIGQUIT, false},
                                           SignalAtPause{"HangUpIgnoredAtStart", SIGHUP, true}),
                         [](const ::testing::TestParamInfo<SignalAtPause>& c) { return c.param.name; });

// The options: each prints its text and ends, with no banner, no kit read
// (the folder's sound kit would print its "OK" line) and no pause.
struct OptionCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string out;  // a prefix of standard output, or all of it when whole
  bool whole;
  std::string err;  // a prefix of the error stream
  int exit_status;
  Where where = Where::Everywhere;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

const std::string kUsage =
    "usage: korvanel-update [--device NAME] [--verbose] [--log FILE] [KIT]\n"
    "       korvanel-update --list [--device NAME] | --help | --version\n";

std::vector<OptionCase> OptionCases() {
  return {
      {"Help",
       {"--help"},
       kUsage + "\nPuts the firmware of a kit file into a Korvanel III System sound module.\n",
       false,
       "",
       0},
      {"ShortHelp", {"-h"}, kUsage, false, "", 0},
      {"WindowsHelp", {"/?"}, kUsage, false, "", 0},
      {"HelpAmongPlainArguments", {"KORVANEL.kit", "--help"}, kUsage, false, "", 0},
      {"Version",
       {"--version"},
       "korvanel-update 0.2\nmodel code: 0x33\nupdate request: 7D 4B 33 55 50 44 01\n",
       true,
       "",
       0},
      // No JACK server and no ALSA sequencer here: told apart from a missing module.
      {"ListWithNoMidiSystem",
       {"--list"},
       "MIDI system: none can be reached, so no device can be seen.\nAn update cannot start.\n",
       true,
       "",
       1,
       Where::LinuxOnly},
      {"UnknownOptionIsRefused",
       {"--dry-run"},
       "",
       true,
       "korvanel-update: unknown option '--dry-run'\n" + kUsage,
       2},
      {"UnknownOptionAmongOthers", {"--list", "-x"}, "", true, "korvanel-update: unknown option '-x'\n", 2},
      {"DeviceWithoutName",
       {"KORVANEL.kit", "--device"},
       "",
       true,
       "korvanel-update: option '--device' needs a device name\n" + kUsage,
       2},
      {"DeviceWithEmptyName",
       {"--device="},
       "",
       true,
       "korvanel-update: option '--device' needs a device name\n",
       2},
      {"LogWithoutFile",
       {"--verbose", "--log"},
       "",
       true,
       "korvanel-update: option '--log' needs a file name\n",
       2},
      {"SecondKitIsRefused",
       {"KORVANEL_V2.KIT", "KORVANEL.kit"},
       "",
       true,
       "korvanel-update: a second kit named: 'KORVANEL.kit' (name one kit at most)\n" + kUsage,
       2},
      {"SecondKitAfterDoubleDash",
       {"KORVANEL.kit", "--", "x"},
       "",
       true,
       "korvanel-update: a second kit named: 'x' (name one kit at most)\n",
       2},
      {"FlagWithAValue",
       {"--verbose=yes"},
       "",
       true,
       "korvanel-update: option '--verbose' takes no value\n",
       2},
      // On Windows "/x" is an option's form: "/list" must not start an update.
      {"SlashOptionIsRefused",
       {"/list"},
       "",
       true,
       "korvanel-update: unknown option '/list'\n" + kUsage,
       2,
       Where::WindowsOnly},
      {"SlashOptionBesideAKit",
       {"KORVANEL.kit", "/verbose"},
       "",
       true,
       "korvanel-update: unknown option '/verbose'\n",
       2,
       Where::WindowsOnly},
      // The log is appended to: never into a kit, however it is named.
      {"LogNamedAfterTheKit",
       {"--log", "KORVANEL.kit"},
       "",
       true,
       "korvanel-update: cannot use 'KORVANEL.kit' as the log: a name ending in .kit is a kit's\n",
       2},
      {"LogNamedAfterAnotherKit",
       {"--log=OLD.Kit", "KORVANEL.kit"},
       "",
       true,
       "korvanel-update: cannot use 'OLD.Kit' as the log: a name ending in .kit is a kit's\n",
       2},
      {"LogNamingTheKitByAnotherPath",
       {"--log", "./KORVANEL.KIT"},
       "",
       true,
       "korvanel-update: cannot use './KORVANEL.KIT' as the log: a name ending in .kit is a kit's\n",
       2},
      {"ListNamingADevice",
       {"--list", "--device", "Korvanel"},
       "MIDI system: none can be reached, so no device can be seen.\nAn update cannot start.\n",
       true,
       "",
       1,
       Where::LinuxOnly},
  };
}

class OptionRun : public InFreshFolder, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(OptionRun, PrintsItsTextAndTouchesNothing) {
  const OptionCase& c = GetParam();
  const UpdaterUnderTest updater = UpdaterUnderTest::FromEnvironment();
  if (c.where == Where::LinuxOnly && updater.UnderWine()) GTEST_SKIP() << "Wine's own MIDI devices";
  if (c.where == Where::WindowsOnly && !updater.UnderWine()) GTEST_SKIP() << "a Windows case";
  WriteFile(folder_ / "KORVANEL.kit", kSoundKit);
  const testsupport::RunResult run = RunUpdater(updater, folder_, c.arguments, Limit(updater));
  ASSERT_FALSE(run.timedOut) << run.out;
  const std::string out = updater.crlf ? WithCrLf(c.out) : c.out;
  if (c.whole) {
    EXPECT_EQ(run.out, out);
  } else {
    EXPECT_EQ(run.out.substr(0, out.size()), out);
  }
  EXPECT_EQ(run.out.find("OK: File"), std::string::npos) << "the kit was read";
  EXPECT_EQ(run.out.find("Press any key"), std::string::npos) << "an option ends without the pause";
  const std::string err = updater.crlf ? WithCrLf(c.err) : c.err;
  EXPECT_EQ(run.err.substr(0, err.size()), err);
  if (c.err.empty()) {
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(run.exitStatus, c.exit_status);
  // Nothing written: the kit as it was, and no file beside it.
  EXPECT_EQ(testsupport::ReadText(folder_ / "KORVANEL.kit"), kSoundKit);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

// --log naming the kit's file under another name (a link, the named kit's
// own path): refused before the kit is read, the kit's bytes unchanged.
struct LogCase {
  const char* name;
  std::function<void(const fs::path&)> prepare;  // the folder's kit files, and the log's link
  std::vector<std::string> arguments;
  std::string err;
  Where where = Where::Everywhere;
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class LogNeverAKit : public InFreshFolder, public ::testing::WithParamInterface<LogCase> {};

TEST_P(LogNeverAKit, IsRefusedBeforeTheKitIsRead) {
  const LogCase& c = GetParam();
  const UpdaterUnderTest updater = UpdaterUnderTest::FromEnvironment();
  if (c.where == Where::LinuxOnly && updater.UnderWine()) GTEST_SKIP() << "a POSIX file system case";
  c.prepare(folder_);
  std::vector<std::pair<fs::path, std::string>> before;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder_)) {
    if (entry.is_regular_file()) before.emplace_back(entry.path(), testsupport::ReadText(entry.path()));
  }
  const testsupport::RunResult run = RunUpdater(updater, folder_, c.arguments, Limit(updater));
  ASSERT_FALSE(run.timedOut) << run.out;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, updater.crlf ? WithCrLf(c.err) : c.err);
  EXPECT_EQ(run.exitStatus, 2);
  for (const auto& [path, bytes] : before) EXPECT_EQ(testsupport::ReadText(path), bytes) << path;
}

std::vector<LogCase> LogCases() {
  const auto kitAnd = [](std::function<void(const fs::path&)> more) {
    return [more](const fs::path& folder) {
      WriteFile(folder / "KORVANEL.kit", kSoundKit);
      more(folder);
    };
  };
  const std::string isAKit = "korvanel-update: cannot use 'run.log' as the log: it is a kit file\n";
  return {
      {"SymbolicLinkToTheFoldersKit",
       kitAnd([](const fs::path& f) { fs::create_symlink("KORVANEL.kit", f / "run.log"); }),
       {"--log", "run.log"},
       isAKit},
      {"HardLinkToTheFoldersKit",
       kitAnd([](const fs::path& f) { fs::create_hard_link(f / "KORVANEL.kit", f / "run.log"); }),
       {"--log", "run.log"},
       isAKit},
      // Any kit of the folder, not only the one that would be sent.
      {"LinkToAnotherKitOfTheFolder",
       [](const fs::path& f) {
         fs::create_directory(f / "new");
         WriteFile(f / "new" / "KORVANEL_V2.kit", kSoundKit);
         WriteFile(f / "KORVANEL_V1.kit", kSoundKit);
         fs::create_hard_link(f / "KORVANEL_V1.kit", f / "run.log");
       },
       {"--log", "run.log", "new/KORVANEL_V2.kit"},
       isAKit},
      // The named kit, whatever its ending, and the log by another path to it.
      {"TheNamedKitOfAnotherEnding",
       [](const fs::path& f) { WriteFile(f / "KORVANEL_V2.txt", kSoundKit); },
       {"--log=KORVANEL_V2.txt", "KORVANEL_V2.txt"},
       "korvanel-update: cannot use 'KORVANEL_V2.txt' as the log: it is a kit file\n"},
      {"TheNamedKitThroughALink",
       [](const fs::path& f) {
         fs::create_directory(f / "new");
         WriteFile(f / "new" / "KORVANEL_V2.bin", kSoundKit);
         fs::create_hard_link(f / "new" / "KORVANEL_V2.bin", f / "run.log");
       },
       {"new/KORVANEL_V2.bin", "--log", "run.log"},
       isAKit},
  };
}

INSTANTIATE_TEST_SUITE_P(Logs, LogNeverAKit, ::testing::ValuesIn(LogCases()),
                         [](const ::testing::TestParamInfo<LogCase>& c) { return c.param.name; });

// A kit dropped on the program, or given by a shortcut, arrives by its full path.
TEST_F(InFreshFolder, KitByItsFullPath) {
  const UpdaterUnderTest updater = UpdaterUnderTest::FromEnvironment();
  fs::create_directory(folder_ / "run");
  fs::create_directory(folder_ / "kits");
  WriteFile(folder_ / "run" / "KORVANEL_V1.kit", "00 02 00 01\n");
  WriteFile(folder_ / "kits" / "KORVANEL_V2.kit", kSoundKit);
  std::string path = (folder_ / "kits" / "KORVANEL_V2.kit").string();
  if (updater.UnderWine()) {
    std::replace(path.begin(), path.end(), '/', '\\');
    path = "Z:" + path;
  }
  const testsupport::RunResult run = RunUpdater(updater, folder_ / "run", {path}, Limit(updater));
  ASSERT_FALSE(run.timedOut) << run.out;
  std::string expected = std::string(kBanner) + Opened(path);
  if (updater.crlf) expected = WithCrLf(expected);
  EXPECT_EQ(run.out.substr(0, expected.size()), expected);
  EXPECT_EQ(run.exitStatus, 1);  // no module here
}

// --verbose and --log leave standard output and the exit status as they are,
// byte for byte; the trace and the log end with the module untouched, since
// none of these runs reaches a device.
TEST_F(InFreshFolder, TraceAndLogLeaveStandardOutputAsItIs) {
  const UpdaterUnderTest updater = UpdaterUnderTest::FromEnvironment();
  const struct {
    const char* name;
    std::string kit;
  } cases[] = {{"sound kit", kSoundKit}, {"damaged kit", "00 02 00 01\n"}, {"no kit", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_ / "k");
    fs::create_directory(folder_ / "k");
    if (!c.kit.empty()) WriteFile(folder_ / "k" / "KORVANEL.kit", c.kit);
    const fs::path log = folder_ / "run.jsonl";
    fs::remove(log);
    const testsupport::RunResult plain = RunUpdater(updater, folder_ / "k", {}, Limit(updater));
    const testsupport::RunResult traced =
        RunUpdater(updater, folder_ / "k", {"--verbose", "--log", log.string()}, Limit(updater));
    ASSERT_FALSE(plain.timedOut || traced.timedOut);
    EXPECT_EQ(traced.out, plain.out);
    EXPECT_EQ(traced.exitStatus, plain.exitStatus);
    EXPECT_EQ(plain.err, "");
    std::string err = traced.err;
    std::erase(err, '\r');
    const std::string closing = "] nothing was sent: the module was not changed\n";
    ASSERT_GE(err.size(), closing.size()) << err;
    EXPECT_EQ(err.substr(err.size() - closing.size()), closing) << err;
    const std::string logged = testsupport::ReadText(log);
    const std::string last = "\"event\":\"module\",";
    EXPECT_NE(logged.find(last), std::string::npos) << logged;
    EXPECT_NE(logged.find("\"condition\":\"unchanged\"}\n"), std::string::npos) << logged;
    EXPECT_EQ(logged.find('\r'), std::string::npos) << "the log is written as bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Options, OptionRun, ::testing::ValuesIn(OptionCases()),
                         [](const ::testing::TestParamInfo<OptionCase>& run) { return run.param.name; });

INSTANTIATE_TEST_SUITE_P(Outcomes, WholeRun, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<WholeRunCase>& run) { return run.param.name; });

}  // namespace

// The Windows program end to end: the real .exe under Wine, through Wine's
// own winmm, against the rig's MIDI driver with the substitute device behind
// it. Each case writes the kit files and the driver's scenario into a fresh
// folder, runs the updater there with nothing on standard input, compares
// its standard output byte for byte (CR LF, up to the command interpreter's
// own pause) and reads back what the device holds and its last word on each
// record. The prefix is the group's (scripts/lib/wine-rig.sh), named by
// WINEPREFIX; the updater by KORVANEL_UPDATER.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/child_process.h"
#include "harness/temp_folder.h"
#include "kit/kit_builder.h"
#include "matrix/fault_matrix.h"
#include "support/pseudo_terminal.h"
#include "support/updater_texts.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using namespace testsupport::texts;

// Wine words the pause its own way; what comes before it is the updater's.
const std::string kWinePause = "Press any key to continue";
const std::string kModulePorts = "MIDI IN DEVICE: Korvanel III\r\nMIDI OUT DEVICE: Korvanel III\r\n";
const std::string kNoDevice = "Error: Did not find the USB Audio device, please check!\n\n";
const std::string kInMissing = "Error: The MIDI In of device is missing!\n\n";
const std::string kOutMissingAtOpen = "Error: The MIDI Out of device is missing!\n\n";

// What the device received: its image, and its last word on each record.
struct Held {
  std::vector<std::uint8_t> image;
  std::map<unsigned, std::uint8_t> words;
};

Held ReadHeld(const fs::path& image) {
  Held held;
  const std::string bytes = testsupport::ReadText(image);
  held.image.assign(bytes.begin(), bytes.end());
  std::istringstream lines(testsupport::ReadText(image.string() + ".words"));
  unsigned record = 0;
  std::string status;
  while (lines >> record >> status)
    held.words[record] = static_cast<std::uint8_t>(std::stoul(status, nullptr, 16));
  return held;
}

// The updater as Wine sees it: a Windows path on Wine's Z: drive.
std::string WinePath(const fs::path& path) { return "Z:" + path.string(); }

class OnTheRig {
 public:
  OnTheRig() {
    const char* exe = std::getenv("KORVANEL_UPDATER");
    exe_ = exe != nullptr ? exe : "";
  }
  bool ready() const { return !exe_.empty() && std::getenv("WINEPREFIX") != nullptr && scratch_.ready(); }
  const fs::path& folder() const { return scratch_.path(); }
  fs::path imagePath() const { return folder() / "device-image"; }

  void WriteKit(const std::string& name, const std::vector<std::uint8_t>& image) const {
    scratch_.Write(name, kit::ToKitText(image));
  }
  void Write(const std::string& name, const std::string& bytes) const { scratch_.Write(name, bytes); }

  // The scenario's lines, the device's image file and log added.
  testsupport::RunResult Run(std::vector<std::string> scenario, const std::vector<std::string>& arguments,
                             std::chrono::milliseconds limit) const {
    std::vector<std::string> command = {"wine", exe_};
    command.insert(command.end(), arguments.begin(), arguments.end());
    testsupport::ChildOptions options = Options(std::move(scenario));
    options.limit = limit;
    return testsupport::RunChild(command, options);
  }

  // The updater started on a terminal under the parent that prints its exit
  // code as a Windows program sees it.
  testsupport::Child StartOnTerminal(std::vector<std::string> scenario, const std::string& terminal) const {
    const char* parent = std::getenv("KORVANEL_EXIT_CODE_PARENT");
    testsupport::ChildOptions options = Options(std::move(scenario));
    options.terminal = terminal;
    return testsupport::Child({"wine", parent != nullptr ? parent : "", exe_}, options);
  }

  testsupport::ChildOptions Options(std::vector<std::string> scenario) const {
    scenario.push_back("image " + WinePath(imagePath()));
    scenario.push_back("log " + WinePath(folder() / "rig.log"));
    std::string text;
    for (const std::string& line : scenario) text += line + "\n";
    scratch_.Write("rig-scenario.txt", text);
    testsupport::ChildOptions options;
    options.folder = folder();
    options.environment = {{"KORVANEL_RIG_SCENARIO", WinePath(folder() / "rig-scenario.txt")},
                           {"WINEDEBUG", "-all"},
                           {"WINEDLLOVERRIDES", "winealsa.drv,winepulse.drv,mscoree,mshtml=d"},
                           // Wine reads the arguments and file names in the locale's charset.
                           {"LC_ALL", "C.UTF-8"}};
    return options;
  }

  std::string Log() const { return testsupport::ReadText(folder() / "rig.log"); }

 private:
  std::string exe_;
  testsupport::TempFolder scratch_{"korvanel-rig"};
};

// The updater's text up to Wine's pause, which must follow it.
void ExpectOutput(const testsupport::RunResult& run, const std::string& expected, bool exact = true,
                  const std::string& error = "") {
  const std::string want = WithCrLf(expected);
  ASSERT_FALSE(run.timedOut) << "the updater did not end; output so far:\n" << matrix::Visible(run.out);
  const std::size_t pause = run.out.rfind(kWinePause);
  ASSERT_NE(pause, std::string::npos) << "no pause at the end of:\n" << matrix::Visible(run.out);
  const std::string text = run.out.substr(0, pause);
  if (exact) {
    EXPECT_EQ(text, want) << "as text:\n" << matrix::Visible(text);
  } else {
    EXPECT_EQ(matrix::WithoutProgress(text), matrix::WithoutProgress(want)) << "as text:\n"
                                                                            << matrix::Visible(text);
  }
  EXPECT_EQ(run.err, WithCrLf(error)) << "on the error stream";
}

// The fault matrix's scenarios that need no fault of the system itself.
std::vector<matrix::Scenario> RigGroup(const std::string& group) {
  std::vector<matrix::Scenario> chosen;
  for (const matrix::Scenario& s : matrix::Group(group, matrix::Runs::Both)) {
    if (s.runs == matrix::Runs::Both) chosen.push_back(s);
  }
  return chosen;
}

class WindowsMatrix : public testing::TestWithParam<matrix::Scenario> {};

TEST_P(WindowsMatrix, EndsAsTheProtocolSays) {
  const matrix::Scenario& s = GetParam();
  OnTheRig rig;
  ASSERT_TRUE(rig.ready()) << "KORVANEL_UPDATER and WINEPREFIX name the .exe and the rig's prefix";
  rig.WriteKit("KORVANEL.kit", matrix::Image(s));
  std::vector<std::string> scenario;
  for (const std::string& option : matrix::DeviceOptions(matrix::DeviceConfig(s)))
    scenario.push_back("device " + option);

  const std::size_t transmissions = matrix::ProgressLines(matrix::ExpectedBody(s)) + 20;
  const auto limit = 30000ms + 3 * std::chrono::milliseconds(matrix::ProtocolBoundMs(s, transmissions));
  const testsupport::RunResult run = rig.Run(scenario, {}, limit);

  ExpectOutput(run, kBanner + kOpen + kModulePorts + matrix::ExpectedBody(s), s.jackExact,
               matrix::ExpectedError(s));
  EXPECT_EQ(run.exitStatus, matrix::ExpectedExitStatus(s.ending));
  const Held held = ReadHeld(rig.imagePath());
  EXPECT_EQ(matrix::DeviceHoldingFault(s, held.image, held.words), "");
  if (HasFailure()) std::printf("rig log:\n%s\n", rig.Log().c_str());
}

std::string Named(const testing::TestParamInfo<matrix::Scenario>& info) { return info.param.name; }

#define RIG_GROUP(group) \
  INSTANTIATE_TEST_SUITE_P(group, WindowsMatrix, testing::ValuesIn(RigGroup(#group)), Named);
KORVANEL_MATRIX_GROUPS(RIG_GROUP)

// The device stage and the driver's own ways, each with the ports the
// machine lists (names, directions and order: "in|out module|plain|refuse
// NAME", optionally followed by "interface PATH"; rig/rig_scenario.h), the
// files of the folder and the arguments.
const std::vector<std::size_t> kKit = {120, 120, 96, 4, 60};

struct Holds {
  Holds(bool whole) : records(whole ? kKit.size() : 0) {}  // NOLINT: the table reads true and false
  std::size_t records;
};

Holds Records(std::size_t count) {
  Holds held(false);
  held.records = count;
  return held;
}

struct RigCase {
  const char* name;
  std::vector<std::string> scenario;  // port lines and faults, as the driver reads them
  std::string expected;               // after the banner
  int exitStatus;
  // The records the device holds, from the first, its last word on each an
  // acceptance: true for all of them, false for none.
  Holds held;
  std::vector<std::string> arguments = {};
  std::vector<std::string> kits = {"KORVANEL.kit"};                  // each holds kKit's image
  std::vector<std::pair<std::string, std::string>> otherFiles = {};  // name, bytes
  // The run must have ended by then: a driver's call that never returns
  // must not hold the program.
  std::chrono::milliseconds limit = std::chrono::seconds(60);
};

void PrintTo(const RigCase& c, std::ostream* os) { *os << c.name; }

std::string Accepted() { return ProgressText(kKit).AcceptedRecords(kKit.size()).text() + kAllAccepted; }

// Two folders of 150 characters: with the kit's name, a path of over 300.
const std::string kLongPath = std::string(150, 'k') + "/" + std::string(150, 'v');

// Lost while the given record is sent (from 1), the ones before it accepted.
std::string LostAt(std::size_t record, const std::string& message) {
  return ProgressText(kKit).AcceptedRecords(record - 1).Failed("\n" + message).text();
}

std::vector<RigCase> RigCases() {
  const std::string module = "in module Korvanel III";
  const std::string moduleOut = "out module Korvanel III";
  const std::string synth = "out plain Microsoft GS Wavetable Synth";
  const std::string kLoopA =
      "interface \\\\?\\SWD#MMDEVAPI#MIDIU_LOOP_A_DEFAULT_0_0#{6dc23320-ab33-4ce4-80d4-bbb3ebbf2814}";
  const std::string kLoopB =
      "interface \\\\?\\SWD#MMDEVAPI#MIDIU_LOOP_B_DEFAULT_0_0#{6dc23320-ab33-4ce4-80d4-bbb3ebbf2814}";
  const std::string kBasicLoop =
      "interface \\\\?\\SWD#MMDEVAPI#MIDIU_BLOOP_DEFAULT_0_0#{6dc23320-ab33-4ce4-80d4-bbb3ebbf2814}";
  return {
      {"OneModule", {module, moduleOut}, kOpen + kModulePorts + Accepted(), 0, true},
      // Only the system's synthesizer: no input device at all.
      {"NoDevice", {synth}, kOpen + kNoDevice, 1, false},
      {"TwoInputs",
       {module, "in plain USB Keyboard", moduleOut},
       kOpen + "Error:Does your computer have identified 2 USB audiol devices, Please remove the other USB "
               "audiol "
               "devices!\n\n",
       1,
       false},
      // Listed first among several outputs, the synthesizer is not even opened.
      {"SynthesizerPassedOver", {module, synth, moduleOut}, kOpen + kModulePorts + Accepted(), 0, true},
      // Another of the system's own outputs is opened, shown and passed over.
      // Where no output carries the input's name, the first that opens and is
      // no system device is taken: the system's are opened, shown, passed over.
      {"SystemOutputPassedOver",
       {module, "out plain Microsoft MIDI Mapper", "out module Korvanel III Port"},
       kOpen +
           "MIDI IN DEVICE: Korvanel III\r\nMIDI OUT DEVICE: Microsoft MIDI Mapper\r\n"
           "MIDI OUT DEVICE: Korvanel III Port\r\n" +
           Accepted(),
       0,
       true},
      // An output-only software synthesizer listed before the module never
      // gets the firmware: the output of the input's own name is opened.
      {"SynthesizerBeforeTheModule",
       {module, "out plain OmniMIDI", moduleOut},
       kOpen + kModulePorts + Accepted(),
       0,
       true},
      // Windows MIDI Services' own endpoints. Wine's winmm answers the
      // interface-path query only for an open handle, where Windows wants a
      // device ID, so here they are known by their names (the paths are
      // tried against the in-process fake).
      {"LoopbacksLeftOut",
       {"in plain Default App Loopback (A)", kLoopA, "in plain Default App Loopback (B)", kLoopB,
        "in plain Default Basic App Loopback", kBasicLoop, module, "out plain Default App Loopback (A)",
        kLoopA, "out plain Default App Loopback (B)", kLoopB, "out plain Default Basic App Loopback",
        kBasicLoop, moduleOut},
       kOpen + kModulePorts + Accepted(),
       0,
       true},
      {"LoopbacksLeftOutByName",
       {"in plain Default App Loopback (A)", "in plain Default Basic App Loopback", module,
        "out plain Default App Loopback (A)", "out plain Default Basic App Loopback", moduleOut},
       kOpen + kModulePorts + Accepted(),
       0,
       true},
      {"InputWillNotOpen", {"in refuse Korvanel III", moduleOut}, kOpen + kInMissing, 1, false},
      {"OutputWillNotOpen",
       {module, "out refuse Korvanel III"},
       kOpen + "MIDI IN DEVICE: Korvanel III\r\n" + kOutMissingAtOpen,
       1,
       false},
      // A driver that sends on a thread of its own: each message is finished
      // 1 ms after midiOutLongMsg has returned, and the release waits for it.
      {"OutputFinishesLate",
       {module, moduleOut, "finish-late 1"},
       kOpen + kModulePorts + Accepted(),
       0,
       true},
      {"OutputFinishesMuchLater",
       {module, moduleOut, "finish-late 40"},
       kOpen + kModulePorts + Accepted(),
       0,
       true},
      // The system refuses the send: the update request, then a record's first chunk.
      {"RequestRefused",
       {module, moduleOut, "send-fails-from 1"},
       kOpen + kModulePorts + kRequestLost,
       1,
       false},
      {"FirstChunkRefused",
       {module, moduleOut, "send-fails-from 2"},
       kOpen + kModulePorts + ProgressLine('-', 0) + kOutMissing,
       1,
       false},
      // Every plain argument names the kit: a mistyped name is not found, and
      // the folder's own kit never goes out in its place.
      {"MistypedKitIsNotFound",
       {module, moduleOut},
       "Error: File '..\\new\\KORVANEL_V3.kt' is not found.\n\n",
       1,
       false,
       {"..\\new\\KORVANEL_V3.kt"}},
      {"KitNameWithoutExtensionIsNotFound",
       {module, moduleOut},
       "Error: File 'KORVANEL' is not found.\n\n",
       1,
       false,
       {"KORVANEL"}},
      // The search for *.kit also matches KORVANEL_V1.kitold by its 8.3 short
      // name (KORVAN~1.KIT): passed over, the old kit is never sent.
      {"OldKitOfTheSameShortNamePassedOver",
       {module, moduleOut},
       "OK: File 'KORVANEL_V2.kit' is open.\n" + kModulePorts + Accepted(),
       0,
       true,
       {},
       {"KORVANEL_V2.kit"},
       {{"KORVANEL_V1.kitold", kit::ToKitText(kit::MakeImage(kKit, 99))}}},
      // A kit dropped on the program (or a shortcut's target) arrives by its
      // full path; {folder} stands for the case's folder as Windows names it.
      {"KitDroppedOnTheProgram",
       {module, moduleOut},
       "OK: File '{folder}\\new\\KORVANEL_V2.kit' is open.\n" + kModulePorts + Accepted(),
       0,
       true,
       {"{folder}\\new\\KORVANEL_V2.kit"},
       {"new/KORVANEL_V2.kit"},
       {{"KORVANEL_V1.kit", kit::ToKitText(kit::MakeImage(kKit, 99))}}},
      // A kit named on the command line, another beside it.
      {"NamedKit",
       {module, moduleOut},
       "OK: File 'KORVANEL_V2.kit' is open.\n" + kModulePorts + Accepted(),
       0,
       true,
       {"KORVANEL_V2.kit"},
       {"KORVANEL_V2.kit"},
       {{"KORVANEL_V1.kit", kit::ToKitText(kit::MakeImage(kKit, 99))}}},

      // Drivers as they behave. Messages on the module's output count from 1,
      // the update request; record 1 is messages 2-7, record 2 messages 8-13.
      // A busy port is asked again for up to 1 s a message; busy for longer, it is lost.
      {"BusyOnceAtTheRequest", {module, moduleOut, "busy-at 1"}, kOpen + kModulePorts + Accepted(), 0, true},
      {"BusyOnceInARecord", {module, moduleOut, "busy-at 10"}, kOpen + kModulePorts + Accepted(), 0, true},
      {"BusyAtEveryThirdCall",
       {module, moduleOut, "busy-every 3"},
       kOpen + kModulePorts + Accepted(),
       0,
       true},
      {"BusyForGood",
       {module, moduleOut, "busy-from 10"},
       kOpen + kModulePorts + LostAt(2, kOutMissingAtOpen),
       1,
       Records(1),
       {},
       {"KORVANEL.kit"},
       {},
       20s},
      // A message never let go: 5 s, then the output is lost; the reset that
      // would take it back never returns either, and the program still ends.
      {"NeverReleasedAndTheResetBlocks",
       {module, moduleOut, "hold-from 10", "block out-reset"},
       kOpen + kModulePorts + LostAt(2, kOutMissingAtOpen),
       1,
       Records(1),
       {},
       {"KORVANEL.kit"},
       {},
       30s},
      // A record's last chunk is waited for as any other.
      {"LastChunkNeverReleased",
       {module, moduleOut, "hold-from 7"},
       kOpen + kModulePorts + LostAt(1, kOutMissingAtOpen),
       1,
       Records(1),
       {},
       {"KORVANEL.kit"},
       {},
       30s},
      // After the verdict: the input's reset or close never returns; the
      // verdict stands, the pause comes and the program ends.
      {"InputResetBlocksAfterTheVerdict",
       {module, moduleOut, "block in-reset"},
       kOpen + kModulePorts + Accepted(),
       0,
       true,
       {},
       {"KORVANEL.kit"},
       {},
       20s},
      {"InputCloseBlocksAfterTheVerdict",
       {module, moduleOut, "block in-close"},
       kOpen + kModulePorts + Accepted(),
       0,
       true,
       {},
       {"KORVANEL.kit"},
       {},
       20s},
      // Replies as interfaces hand them over.
      {"RealTimeBytesInsideReplies",
       {module, moduleOut, "realtime-in-replies"},
       kOpen + kModulePorts + Accepted(),
       0,
       true},
      {"RepliesInTwoBuffers",
       {module, moduleOut, "split-replies"},
       kOpen + kModulePorts + Accepted(),
       0,
       true},
      {"EmptyHandBacksAfterReplies",
       {module, moduleOut, "empty-handbacks"},
       kOpen + kModulePorts + Accepted(),
       0,
       true},
      {"EveryReplyFaultAtOnce",
       {module, moduleOut, "realtime-in-replies", "split-replies", "empty-handbacks"},
       kOpen + kModulePorts + Accepted(),
       0,
       true},
      // The input's buffer refused: at the open, the input is missing at
      // once; in the callback, tried again from the main thread's polls, and
      // after 100 of them without a buffer the input is lost.
      {"InputBufferPrepareRefusedAtTheOpen",
       {module, moduleOut, "refuse in-prepare"},
       kOpen + "MIDI IN DEVICE: Korvanel III\r\n" + kInMissing,
       1,
       false},
      {"InputBufferAddRefusedAtTheOpen",
       {module, moduleOut, "refuse in-add"},
       kOpen + "MIDI IN DEVICE: Korvanel III\r\n" + kInMissing,
       1,
       false},
      {"InputBufferRefusedOnceInTheCallback",
       {module, moduleOut, "refuse-adds-from 3 1"},
       kOpen + kModulePorts + Accepted(),
       0,
       true},
      {"InputBufferRefusedForGood",
       {module, moduleOut, "refuse-adds-from 3 0"},
       kOpen + kModulePorts + ProgressText(kKit).AcceptedRecords(1).Failed().Failed("\n" + kInMissing).text(),
       1,
       Records(2),
       {},
       {"KORVANEL.kit"},
       {},
       20s},
      // The device removed: the system's close notice ends the run at once.
      {"ModuleRemovedInputNotice",
       {module, moduleOut, "gone-at 10 in"},
       kOpen + kModulePorts + LostAt(2, kInMissing),
       1,
       Records(1),
       {},
       {"KORVANEL.kit"},
       {},
       20s},
      // Names in any script, found, opened and shown as the console shows
      // them (its output code page: Wine's has no Cyrillic or Chinese, and
      // writes its nearest letter for the Greek one).
      {"KitNamedInGreek",
       {module, moduleOut},
       "OK: File 'KORVANEL_O.kit' is open.\n" + kModulePorts + Accepted(),
       0,
       true,
       {},
       {"KORVANEL_\u03A9.kit"}},
      {"KitNamedInCyrillic",
       {module, moduleOut},
       "OK: File 'KORVANEL_????????.kit' is open.\n" + kModulePorts + Accepted(),
       0,
       true,
       {},
       {"KORVANEL_\u041F\u0440\u043E\u0448\u0438\u0432\u043A\u0430.kit"}},
      {"KitNamedInChinese",
       {module, moduleOut},
       "OK: File 'KORVANEL_??.kit' is open.\n" + kModulePorts + Accepted(),
       0,
       true,
       {},
       {"KORVANEL_\u56FA\u4EF6.kit"}},
      // A kit dragged onto the .exe from a folder of such a name.
      {"NamedKitInACyrillicFolder",
       {module, moduleOut},
       "OK: File '????????"
       "/KORVANEL.kit' is open.\n" +
           kModulePorts + Accepted(),
       0,
       true,
       {"\u041F\u0440\u043E\u0448\u0438\u0432\u043A\u0430/KORVANEL.kit"},
       {"\u041F\u0440\u043E\u0448\u0438\u0432\u043A\u0430/KORVANEL.kit"}},
      // A path past the 260 characters of the old calls.
      {"NamedKitOfAPathOf300Characters",
       {module, moduleOut},
       "OK: File '" + kLongPath + "/KORVANEL.kit' is open.\n" + kModulePorts + Accepted(),
       0,
       true,
       {kLongPath + "/KORVANEL.kit"},
       {kLongPath + "/KORVANEL.kit"}},
      // Explorer hides the last extension: the near miss is named.
      {"KitSavedWithAFurtherExtension",
       {module, moduleOut},
       "Error: File '*.kit' is not found.\n(found 'KORVANEL.kit.txt': rename it to end in .kit)\n\n",
       1,
       false,
       {},
       {},
       {{"KORVANEL.kit.txt", kit::ToKitText(kit::MakeImage(kKit, 17))}}},
      {"ModuleRemovedOutputNotice",
       {module, moduleOut, "gone-at 10 out"},
       kOpen + kModulePorts + LostAt(2, kOutMissingAtOpen),
       1,
       Records(1),
       {},
       {"KORVANEL.kit"},
       {},
       20s},
  };
}

class WindowsRig : public testing::TestWithParam<RigCase> {};

TEST_P(WindowsRig, RunsThroughWinmm) {
  const RigCase& c = GetParam();
  OnTheRig rig;
  ASSERT_TRUE(rig.ready()) << "KORVANEL_UPDATER and WINEPREFIX name the .exe and the rig's prefix";
  const std::vector<std::uint8_t> image = kit::MakeImage(kKit, 17);
  fs::create_directory(rig.folder() / "new");
  for (const std::string& name : c.kits) {
    fs::create_directories((rig.folder() / name).parent_path());
    rig.WriteKit(name, image);
  }
  for (const auto& [name, bytes] : c.otherFiles) rig.Write(name, bytes);
  std::string folder = WinePath(rig.folder());
  std::replace(folder.begin(), folder.end(), '/', '\\');
  const auto placed = [&folder](std::string text) {
    for (std::size_t at = text.find("{folder}"); at != std::string::npos; at = text.find("{folder}"))
      text.replace(at, 8, folder);
    return text;
  };
  std::vector<std::string> arguments;
  for (const std::string& argument : c.arguments) arguments.push_back(placed(argument));
  const testsupport::RunResult run = rig.Run(c.scenario, arguments, c.limit);

  // A failure once a transmission has begun leaves part of the kit in the module.
  const bool partOfTheKit = c.exitStatus != 0 && c.expected.find("Transferring") != std::string::npos;
  ExpectOutput(run, kBanner + placed(c.expected), true, partOfTheKit ? kModuleCondition : "");
  EXPECT_EQ(run.exitStatus, c.exitStatus);
  const Held held = ReadHeld(rig.imagePath());
  std::size_t bytes = 0;
  std::map<unsigned, std::uint8_t> accepted;
  for (unsigned record = 1; record <= c.held.records; ++record) {
    bytes += kKit[record - 1];
    accepted[record] = 0x1A;
  }
  EXPECT_EQ(held.image, std::vector<std::uint8_t>(image.begin(), image.begin() + static_cast<long>(bytes)))
      << "the device does not hold its first " << c.held.records << " records";
  EXPECT_EQ(held.words, accepted) << "the device's last word on a record is no acceptance";
  if (HasFailure()) std::printf("rig log:\n%s\n", rig.Log().c_str());
}

INSTANTIATE_TEST_SUITE_P(Rig, WindowsRig, testing::ValuesIn(RigCases()),
                         [](const testing::TestParamInfo<RigCase>& c) { return c.param.name; });

// A kit another program holds without sharing it is said to be in use, not missing.
TEST(WindowsRigFiles, AKitHeldByAnotherProgramIsInUse) {
  OnTheRig rig;
  const char* holder = std::getenv("KORVANEL_HOLD_FILE");
  ASSERT_TRUE(rig.ready() && holder != nullptr) << "KORVANEL_HOLD_FILE names the program that holds a file";
  rig.WriteKit("KORVANEL.kit", kit::MakeImage(kKit, 17));
  testsupport::ChildOptions options;
  options.folder = rig.folder();
  options.outputFile = rig.folder() / "holder.txt";
  options.environment = {{"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml=d"}};
  testsupport::Child held({"wine", holder, "KORVANEL.kit"}, options);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (testsupport::ReadText(rig.folder() / "holder.txt").find("held") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(testsupport::ReadText(rig.folder() / "holder.txt").find("held"), std::string::npos)
      << testsupport::ReadText(rig.folder() / "holder.txt");

  const testsupport::RunResult run = rig.Run({"in module Korvanel III", "out module Korvanel III"}, {}, 30s);
  ExpectOutput(run, kBanner + "Error: The kit file 'KORVANEL.kit' is in use by another program.\n\n");
  EXPECT_EQ(run.exitStatus, 1);
  held.Stop();
}

// What a Windows console shows, as words: Wine's console draws it with
// escape sequences and moves the cursor over spaces.
std::string ShownWords(const std::string& shown) {
  const std::string plain = std::regex_replace(shown, std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
  std::string words;
  for (char c : plain) {
    if (c != ' ' && c != '\r' && c != '\n') words += c;
  }
  return words;
}

// Ctrl+C mid-update on a terminal: the ports are reset and closed (the
// driver counts the closes), the module's condition is told, there is no
// pause, and a parent program sees STATUS_CONTROL_C_EXIT.
TEST(WindowsRigStop, CtrlCMidUpdateClosesThePortsAndEndsAsStoppedPrograms) {
  OnTheRig rig;
  ASSERT_TRUE(rig.ready() && std::getenv("KORVANEL_EXIT_CODE_PARENT") != nullptr)
      << "KORVANEL_UPDATER, KORVANEL_EXIT_CODE_PARENT and WINEPREFIX name the programs and the rig's prefix";
  const std::vector<std::size_t> sizes(40, 200);
  rig.WriteKit("KORVANEL.kit", kit::MakeImage(sizes, 5));
  testsupport::PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ready());
  testsupport::Child updater = rig.StartOnTerminal({"device --reply-delay=20"}, terminal.path());
  // Well into the transfer: record 4 or later on its way.
  const bool transferring = terminal.WaitUntil(
      [&] {
        const std::string log = rig.Log();
        return std::count(log.begin(), log.end(), '\n') > 40;
      },
      20000ms);
  ASSERT_TRUE(transferring) << terminal.shown();
  ASSERT_TRUE(terminal.Type("\x03"));
  EXPECT_TRUE(terminal.WaitUntil(
      [&] { return std::regex_search(ShownWords(terminal.shown()), std::regex("exitcode0x[0-9A-F]{8}")); },
      20000ms))
      << "no exit within 20 s of Ctrl+C:\n"
      << matrix::Visible(terminal.shown());
  updater.Wait(10000ms);
  const std::string words = ShownWords(terminal.shown());
  EXPECT_NE(words.find("exitcode0xC000013A"), std::string::npos) << matrix::Visible(terminal.shown());
  EXPECT_NE(
      words.find(ShownWords(
          "korvanel-update: the module holds an incomplete firmware: leave it switched on and run the update "
          "again.")),
      std::string::npos)
      << matrix::Visible(terminal.shown());
  EXPECT_EQ(words.find("Pressanykey"), std::string::npos) << "a pause after the stop";
  EXPECT_EQ(words.find("successfully"), std::string::npos);
  const std::string log = rig.Log();
  const auto closes = [&log](const std::string& line) {
    std::size_t count = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    return count;
  };
  EXPECT_EQ(closes("in closed\n"), 1u) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
  EXPECT_EQ(closes("out closed\n"), 1u) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
  EXPECT_LT(ReadHeld(rig.imagePath()).words.size(), sizes.size()) << "stopped after the end";
}

// Usage errors with the module attached: refused before the kit is read and
// before any MIDI call (exit 2, no pause), the module given nothing and the
// kit's bytes as they were.
struct RefusalCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string err;
  bool logLinkedToTheKit = false;  // run.log a link to KORVANEL.kit
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

const std::string kUsage =
    "usage: korvanel-update [--device NAME] [--verbose] [--log FILE] [KIT]\n"
    "       korvanel-update --list [--device NAME] | --help | --version\n";

std::vector<RefusalCase> RefusalCases() {
  const std::string kitName = "a name ending in .kit is a kit's\n";
  return {
      {"SlashList", {"/list"}, "korvanel-update: unknown option '/list'\n" + kUsage},
      {"SlashOptionBesideTheKit",
       {"KORVANEL.kit", "/verbose"},
       "korvanel-update: unknown option '/verbose'\n" + kUsage},
      {"TwoKits",
       {"KORVANEL.kit", "KORVANEL_V3.kit"},
       "korvanel-update: a second kit named: 'KORVANEL_V3.kit' (name one kit at most)\n" + kUsage},
      {"LogNamedAfterTheKit",
       {"--log", "KORVANEL.kit"},
       "korvanel-update: cannot use 'KORVANEL.kit' as the log: " + kitName},
      {"LogByAnotherPathToTheKit",
       {"--log", ".\\korvanel.KIT"},
       "korvanel-update: cannot use '.\\korvanel.KIT' as the log: " + kitName},
      {"LogNamedAfterAnotherKit",
       {"--log=KORVANEL_V3.kit"},
       "korvanel-update: cannot use 'KORVANEL_V3.kit' as the log: " + kitName},
      {"LogThroughALinkToTheKit",
       {"--log", "run.log"},
       "korvanel-update: cannot use 'run.log' as the log: it is a kit file\n",
       true},
  };
}

class WindowsRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(WindowsRefusal, SendsNothing) {
  const RefusalCase& c = GetParam();
  OnTheRig rig;
  ASSERT_TRUE(rig.ready()) << "KORVANEL_UPDATER and WINEPREFIX name the .exe and the rig's prefix";
  const std::vector<std::uint8_t> image = kit::MakeImage(kKit, 17);
  rig.WriteKit("KORVANEL.kit", image);
  const std::string kitText = testsupport::ReadText(rig.folder() / "KORVANEL.kit");
  if (c.logLinkedToTheKit) fs::create_symlink("KORVANEL.kit", rig.folder() / "run.log");
  const testsupport::RunResult run =
      rig.Run({"in module Korvanel III", "out module Korvanel III"}, c.arguments, 60s);
  ASSERT_FALSE(run.timedOut) << matrix::Visible(run.out);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, WithCrLf(c.err)) << matrix::Visible(run.err);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(testsupport::ReadText(rig.folder() / "KORVANEL.kit"), kitText) << "the kit was written into";
  EXPECT_FALSE(fs::exists(rig.folder() / "KORVANEL_V3.kit"));
  const Held held = ReadHeld(rig.imagePath());
  EXPECT_TRUE(held.image.empty() && held.words.empty()) << "the device received records";
  if (HasFailure()) std::printf("rig log:\n%s\n", rig.Log().c_str());
}

// --list through Wine's winmm: the MIDI system it looked at, and the same
// plan as the update's; nothing reaches the module.
struct ListCase {
  const char* name;
  std::vector<std::string> scenario;
  std::string ending;  // its last line
  int exitStatus;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class WindowsList : public testing::TestWithParam<ListCase> {};

TEST_P(WindowsList, AgreesWithTheUpdate) {
  const ListCase& c = GetParam();
  OnTheRig rig;
  ASSERT_TRUE(rig.ready()) << "KORVANEL_UPDATER and WINEPREFIX name the .exe and the rig's prefix";
  rig.WriteKit("KORVANEL.kit", kit::MakeImage(kKit, 17));
  const testsupport::RunResult run = rig.Run(c.scenario, {"--list"}, 60s);
  ASSERT_FALSE(run.timedOut) << matrix::Visible(run.out);
  EXPECT_EQ(run.out.rfind(WithCrLf("MIDI system: Windows' MIDI devices\n"), 0), 0u)
      << matrix::Visible(run.out);
  const std::string ending = WithCrLf(c.ending);
  ASSERT_GE(run.out.size(), ending.size()) << matrix::Visible(run.out);
  EXPECT_EQ(run.out.substr(run.out.size() - ending.size()), ending) << matrix::Visible(run.out);
  EXPECT_EQ(run.exitStatus, c.exitStatus);
  EXPECT_EQ(run.err, "");
  const Held held = ReadHeld(rig.imagePath());
  EXPECT_TRUE(held.image.empty() && held.words.empty()) << "the device received records";
}

INSTANTIATE_TEST_SUITE_P(
    Rig, WindowsList,
    testing::Values(
        ListCase{"ModuleAlone",
                 {"in module Korvanel III", "out module Korvanel III"},
                 "   0  Korvanel III                     would be opened: the input's own device\n"
                 "An update could start.\n",
                 0},
        ListCase{"TwoInputs",
                 {"in module Korvanel III", "in plain USB Keyboard", "out module Korvanel III"},
                 "   0  Korvanel III                     not tried\n"
                 "2 MIDI input devices: the module must be the only one (or choose it with --device).\n"
                 "An update cannot start.\n",
                 1}),
    [](const testing::TestParamInfo<ListCase>& c) { return c.param.name; });

INSTANTIATE_TEST_SUITE_P(Rig, WindowsRefusal, testing::ValuesIn(RefusalCases()),
                         [](const testing::TestParamInfo<RefusalCase>& c) { return c.param.name; });

}  // namespace

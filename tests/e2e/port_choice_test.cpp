// Which ports the updater takes on a JACK graph with more on it than the
// module: a synthesizer before it, a second device, a second updater, another
// program sending to the module. Each finished update is checked byte for
// byte against what the device program accepted.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "e2e_texts.h"
#include "kit/kit_builder.h"
#include "over_jack.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

using namespace e2e::texts;

const std::vector<std::size_t> kSizes = {40, 100, 23, 60};

class PortChoiceOverJack : public e2e::OverJack {
 protected:
  e2e::DeviceProgram& StartDevice(const std::string& name, const std::vector<std::string>& options = {}) {
    return OverJack::StartDevice(options, name);
  }

  // A JACK tool of the server's, run to its end.
  testsupport::RunResult JackTool(const std::vector<std::string>& command) {
    testsupport::ChildOptions options;
    options.environment = server_.ClientEnvironment();
    options.limit = 10000ms;
    return testsupport::RunChild(command, options);
  }
};

// A synthesizer's client with an input port, started before the module,
// stands first among the outputs; the firmware went to it.
TEST_F(PortChoiceOverJack, SynthesizerBeforeTheModuleGetsNothing) {
  const Bytes image = WriteKit(kSizes, 21);
  testsupport::ChildOptions options;
  options.environment = server_.ClientEnvironment();
  options.outputFile = folder_.path() / "dump.txt";
  testsupport::Child synth({"jack_midi_dump", "synth"}, options);
  ASSERT_TRUE(server_.WaitForPorts({"synth:input"}, 10000ms)) << "no synthesizer port";
  e2e::DeviceProgram& device = StartDevice("Korvanel III");

  const testsupport::RunResult run = RunUpdater();
  EXPECT_EQ(e2e::AsCompared(run.out),
            e2e::AsCompared(kHeader + ProgressText(kSizes).AcceptedRecords(kSizes.size()).text() +
                            kAllAccepted + kPause));
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(device.StopAndReadImage(), image);
  // Its client closed before the server goes (SIGINT is what it stops on).
  synth.Kill(SIGINT);
  synth.Wait(5000ms);
}

TEST_F(PortChoiceOverJack, DeviceOptionPicksOneOfTwo) {
  const Bytes image = WriteKit(kSizes, 22);
  e2e::DeviceProgram& other = StartDevice("Other Module");
  e2e::DeviceProgram& module = StartDevice("Korvanel III");

  const testsupport::RunResult refused = RunUpdater();
  EXPECT_EQ(refused.out,
            kBanner + kOpen +
                "Error:Does your computer have identified 2 USB audiol devices, Please remove the other "
                "USB audiol devices!\n\n" +
                kPause);

  const testsupport::RunResult run = RunUpdater(60000ms, {"--device", "korvanel"});
  EXPECT_EQ(e2e::AsCompared(run.out),
            e2e::AsCompared(kHeader + ProgressText(kSizes).AcceptedRecords(kSizes.size()).text() +
                            kAllAccepted + kPause));
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(module.StopAndReadImage(), image);
  EXPECT_TRUE(other.StopAndReadImage().empty()) << "the other device received records";
}

// Two updaters 0.3 s apart left the module with parts of both kits.
TEST_F(PortChoiceOverJack, SecondUpdaterIsRefusedWhileTheFirstRunsOn) {
  const std::vector<std::size_t> sizes(30, 200);
  const Bytes image = WriteKit(sizes, 23);
  e2e::DeviceProgram& device = StartDevice("Korvanel III", {"--reply-delay=20"});
  testsupport::Child first = e2e::StartUpdater(server_, folder_.path(), folder_.path() / "first.txt");
  // Under way once the device holds a record.
  const auto deadline = std::chrono::steady_clock::now() + 20000ms;
  while (e2e::ReadFile(device.imagePath()).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(e2e::ReadFile(device.imagePath()).empty())
      << testsupport::ReadText(folder_.path() / "first.txt");

  const testsupport::RunResult second = RunUpdater(30000ms);
  EXPECT_EQ(second.out,
            kBanner + kOpen +
                "Error: Another update is running on this computer. Let it finish, then start this one "
                "again.\n\n" +
                kPause);
  EXPECT_EQ(second.exitStatus, 1);
  // --list says so too, and asks the MIDI system nothing beside the update.
  const testsupport::RunResult list = e2e::RunUpdater(server_, folder_.path(), 30000ms, {"--list"});
  EXPECT_EQ(list.out,
            "Another update is running on this computer: let it finish first.\nAn update cannot start.\n");
  EXPECT_EQ(list.exitStatus, 1);

  EXPECT_EQ(first.Wait(60000ms), 0);
  EXPECT_EQ(e2e::AsCompared(testsupport::ReadText(folder_.path() / "first.txt")),
            e2e::AsCompared(kHeader + ProgressText(sizes).AcceptedRecords(sizes.size()).text() +
                            kAllAccepted + kPause));
  EXPECT_EQ(device.StopAndReadImage(), image);
}

// A sequencer sending to the module's input would mix its bytes into the firmware.
TEST_F(PortChoiceOverJack, ProgramConnectedToTheModuleIsNamed) {
  WriteKit(kSizes, 24);
  e2e::DeviceProgram& module = StartDevice("Korvanel III");
  StartDevice("Sequencer");
  const testsupport::RunResult connect =
      JackTool({"jack_connect", "Sequencer:MIDI Out", "Korvanel III:MIDI In"});
  ASSERT_EQ(connect.exitStatus, 0) << connect.out << connect.err;

  const testsupport::RunResult run = RunUpdater(60000ms, {"--device=Korvanel III"});
  EXPECT_EQ(run.out,
            kHeader +
                "Error: Another program sends to the module's MIDI input: Sequencer. Close it or undo its "
                "connection, then start the update again.\n\n" +
                kPause);
  EXPECT_EQ(run.exitStatus, 1);
  // --list tells the same before an update is tried.
  const testsupport::RunResult list =
      e2e::RunUpdater(server_, folder_.path(), 60000ms, {"--list", "--device", "Korvanel III"});
  const std::string ending =
      "Another program sends to the module's MIDI input: Sequencer. Close it or undo its connection first.\n"
      "An update cannot start.\n";
  ASSERT_GE(list.out.size(), ending.size()) << list.out;
  EXPECT_EQ(list.out.substr(list.out.size() - ending.size()), ending) << list.out;
  EXPECT_EQ(list.exitStatus, 1);
  EXPECT_TRUE(module.StopAndReadImage().empty()) << "records reached the module";
}

}  // namespace

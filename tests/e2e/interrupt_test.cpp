// The ways a process ends or starts unusually, through a real JACK server: an
// updater interrupted mid-transfer closes its clients before it ends by the
// signal, so the server and the device on it carry on at once; an updater
// started without standard output writes into nobody's file; the device
// program ends cleanly on SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "e2e_texts.h"
#include "harness/child_process.h"
#include "kit/kit_builder.h"
#include "over_jack.h"
#include "support/json_lines.h"
#include "support/log_schema.h"
#include "support/pseudo_terminal.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

using namespace e2e::texts;

std::string Text(const fs::path& path) {
  const Bytes bytes = e2e::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// libjack's metadata database: in the /dev/shm of this test's own where the
// system gives one (see harness/private_state.h), else shared by every JACK
// program of this user.
fs::path JackMetadataFolder() { return fs::path("/dev/shm") / ("jack_db-" + std::to_string(getuid())); }

// Files under folder whose bytes hold text.
std::vector<fs::path> FilesHolding(const fs::path& folder, const std::string& text) {
  std::vector<fs::path> found;
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ignored)) {
    if (entry.is_regular_file(ignored) && Text(entry.path()).find(text) != std::string::npos) {
      found.push_back(entry.path());
    }
  }
  return found;
}

using EndingsOverJack = e2e::OverJack;

struct Ending {
  const char* name;
  int signal;
};

void PrintTo(const Ending& c, std::ostream* os) { *os << c.name; }

class EndingSignalOverJack : public EndingsOverJack, public testing::WithParamInterface<Ending> {};

// Killed with its clients active, the updater stalled the server for 5 s,
// and the device on it took 7 s to stop.
TEST_P(EndingSignalOverJack, MidTransferClosesTheClientsThenEndsBySignal) {
  WriteKit(std::vector<std::size_t>(40, 460), 8);
  e2e::DeviceProgram& device = StartDevice({"--reply-delay=20"});
  testsupport::Child updater = StartUpdater();
  ASSERT_TRUE(WaitForTransfer(device, 20000ms)) << Output();

  updater.Kill(GetParam().signal);
  updater.Wait(10000ms);
  ASSERT_FALSE(updater.Running()) << "still running after the signal";
  EXPECT_EQ(updater.endingSignal(), GetParam().signal);
  // Nothing after the progress so far on standard output: no verdict, no
  // pause; on the error stream, on a line of its own, what the module holds.
  const std::string both = Output();
  const std::string condition = "\n" + kModuleCondition;
  ASSERT_GE(both.size(), condition.size()) << both;
  EXPECT_EQ(both.substr(both.size() - condition.size()), condition) << both;
  const std::string out = both.substr(0, both.size() - condition.size());
  EXPECT_EQ(out.rfind(kHeader, 0), 0u) << out;
  EXPECT_EQ(out.find('\n', kHeader.size()), std::string::npos) << out;

  for (const std::string& port : server_.Ports())
    EXPECT_EQ(port.find("korvanel-update"), std::string::npos) << port;
  EXPECT_EQ(device.Terminate(1000ms), 0) << "the device did not stop within 1 s";
  EXPECT_LT(server_.LongestXRun(), 1s);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalOverJack,
                         testing::Values(Ending{"Interrupt", SIGINT}, Ending{"Terminate", SIGTERM}),
                         [](const testing::TestParamInfo<Ending>& c) { return c.param.name; });

// Ctrl+C at a terminal mid-transfer: the trace's last line tells what the
// module now holds, before the process ends by the signal.
TEST_F(EndingsOverJack, CtrlCOnATerminalClosesTheTraceWithTheModulesCondition) {
  WriteKit(std::vector<std::size_t>(40, 460), 8);
  StartDevice({"--reply-delay=20"});
  testsupport::PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ready());
  testsupport::Child updater =
      e2e::StartUpdaterOnTerminal(server_, folder_.path(), terminal.path(), {"--verbose"});
  ASSERT_TRUE(terminal.WaitForOutput("record 2 accepted", 20000ms)) << terminal.shown();

  ASSERT_TRUE(terminal.Type("\x03"));
  updater.Wait(10000ms);
  ASSERT_FALSE(updater.Running()) << "still running after Ctrl+C";
  EXPECT_EQ(updater.endingSignal(), SIGINT);
  terminal.WaitUntil([] { return false; }, 200ms);  // what is still on its way
  const std::string shown = terminal.shown();
  EXPECT_NE(shown.find("ended by signal 2, exit status 130"), std::string::npos) << shown;
  // The trace's closing line, then the condition line that is told asked or not.
  const std::string closing =
      " of 40 records: the module holds an incomplete firmware: leave it switched on and run the update "
      "again\r\n" +
      WithCrLf(kModuleCondition);
  ASSERT_GE(shown.size(), closing.size()) << shown;
  EXPECT_EQ(shown.substr(shown.size() - closing.size()), closing) << shown;
  EXPECT_NE(shown.find("] the module accepted "), std::string::npos) << shown;
  for (const std::string& port : server_.Ports())
    EXPECT_EQ(port.find("korvanel-update"), std::string::npos) << port;
}

// Without the trace: the screen showed "Transferring.. | 42% done^C" and
// nothing else. Now the module's condition follows on a line of its own,
// and standard output is as it was. The log (which changes nothing on the
// screen) ends as the table says an interrupted run's does.
TEST_F(EndingsOverJack, CtrlCOnATerminalTellsTheModulesConditionUnasked) {
  WriteKit(std::vector<std::size_t>(40, 460), 8);
  StartDevice({"--reply-delay=20"});
  testsupport::PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ready());
  const fs::path log = folder_.path() / "run.jsonl";
  testsupport::Child updater =
      e2e::StartUpdaterOnTerminal(server_, folder_.path(), terminal.path(), {"--log", log.string()});
  ASSERT_TRUE(terminal.WaitForOutput("% done", 20000ms)) << terminal.shown();

  ASSERT_TRUE(terminal.Type("\x03"));
  updater.Wait(10000ms);
  ASSERT_FALSE(updater.Running()) << "still running after Ctrl+C";
  EXPECT_EQ(updater.endingSignal(), SIGINT);
  terminal.WaitUntil([] { return false; }, 200ms);  // what is still on its way
  const std::string shown = terminal.shown();
  const std::string condition = "\r\n" + WithCrLf(kModuleCondition);
  ASSERT_GE(shown.size(), condition.size()) << shown;
  EXPECT_EQ(shown.substr(shown.size() - condition.size()), condition) << shown;
  const std::string before = shown.substr(0, shown.size() - condition.size());
  EXPECT_EQ(before.rfind(WithCrLf(kHeader), 0), 0u) << shown;
  EXPECT_EQ(before.find('\n', WithCrLf(kHeader).size()), std::string::npos)
      << "no verdict, no pause: " << shown;

  const testsupport::JsonLines lines = testsupport::ParseJsonLines(Text(log));
  ASSERT_EQ(lines.fault, "");
  ASSERT_GE(lines.objects.size(), 4u);
  std::string faults;
  const testsupport::LogSchema schema = testsupport::ReadLogSchema(faults);
  EXPECT_EQ(faults, "");
  EXPECT_EQ(testsupport::LogSchemaFaults(schema, lines.objects), "");
  const testsupport::JsonObject& interrupted = lines.objects[lines.objects.size() - 2];
  EXPECT_EQ(interrupted.at("event"), "interrupted");
  EXPECT_EQ(interrupted.at("signal"), "2");
  EXPECT_EQ(interrupted.at("exit_status"), "130");
  EXPECT_EQ(lines.objects.back().at("condition"), "incomplete");
}

// Killed outright mid-transfer, the log keeps every line it had, each whole.
TEST_F(EndingsOverJack, KilledMidTransferTheLogStaysWhole) {
  WriteKit(std::vector<std::size_t>(40, 460), 9);
  StartDevice({"--reply-delay=20"});
  const fs::path log = folder_.path() / "run.jsonl";
  testsupport::Child updater = StartUpdater(false, {"--log", log.string()});
  const auto deadline = std::chrono::steady_clock::now() + 20000ms;
  while (Text(log).find("\"event\":\"accepted\",\"record\":3") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  updater.Kill(SIGKILL);
  updater.Wait(10000ms);
  ASSERT_FALSE(updater.Running());

  const testsupport::JsonLines lines = testsupport::ParseJsonLines(Text(log));
  EXPECT_EQ(lines.fault, "");
  ASSERT_GE(lines.objects.size(), 4u);
  EXPECT_EQ(lines.objects[0].at("event"), "start");
  EXPECT_EQ(lines.objects[1].at("event"), "kit");
  unsigned transmissions = 0;
  for (const testsupport::JsonObject& line : lines.objects)
    transmissions += line.at("event") == "transmission";
  EXPECT_GE(transmissions, 3u);
}

// Started with `>&-`, the updater's first JACK client opened libjack's
// metadata database on descriptor 1, and the banner and the progress went
// into it, for every JACK program of the user to stumble over.
TEST_F(EndingsOverJack, ClosedStandardOutputWritesIntoNoFile) {
  if (server_.kind() == e2e::ServerKind::PipeWire)
    GTEST_SKIP() << "PipeWire's libjack keeps no metadata database";
  const Bytes image = WriteKit(std::vector<std::size_t>(20, 200), 11);
  e2e::DeviceProgram& device = StartDevice({"--reply-delay=5"});
  const fs::path metadata = JackMetadataFolder() / "metadata.db";
  ASSERT_TRUE(fs::exists(metadata)) << "no metadata database at " << metadata;
  const Bytes before = e2e::ReadFile(metadata);

  testsupport::Child updater = StartUpdater(true);
  ASSERT_TRUE(WaitForTransfer(device, 20000ms));
  std::error_code error;
  const fs::path output =
      fs::read_symlink(fs::path("/proc") / std::to_string(updater.pid()) / "fd" / "1", error);
  EXPECT_EQ(output, "/dev/null") << error.message();
  EXPECT_EQ(updater.Wait(60000ms), 0);

  EXPECT_EQ(device.StopAndReadImage(), image);
  EXPECT_EQ(e2e::ReadFile(metadata), before);
  EXPECT_EQ(FilesHolding(JackMetadataFolder(), kBanner), std::vector<fs::path>{});
  EXPECT_EQ(FilesHolding(folder_.path(), kBanner), std::vector<fs::path>{});
  EXPECT_EQ(testsupport::WithoutJackDatabaseLines(Output()), "") << "the error stream";
}

// The device once died of SIGSEGV on SIGTERM: RtMidi's JACK output freed its
// ring buffer while a process cycle could still read it. With every process
// cycle held up, that happened nearly every time.
TEST_F(EndingsOverJack, DeviceEndsCleanlyWhileProcessCyclesAreSlow) {
  // Slowed, a cycle takes 3 ms: longer than a cycle of 64 frames, not of 1,024.
  if (server_.kind() == e2e::ServerKind::PipeWire && server_.period() * 1000 / 48 < 3000) {
    GTEST_SKIP() << "PipeWire's libjack can hang in jack_deactivate after overrun cycles: the close then "
                    "takes its 3 s limit";
  }
  const Bytes image = WriteKit({30, 30, 30}, 12);
  e2e::DeviceProgram& device = StartDevice({}, "Korvanel III", {{"LD_PRELOAD", KORVANEL_SLOW_CYCLES}});
  const testsupport::RunResult run = RunUpdater();
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(device.Terminate(3000ms), 0) << "ended by signal " << device.endingSignal();
  EXPECT_EQ(e2e::ReadFile(device.imagePath()), image);
}

}  // namespace

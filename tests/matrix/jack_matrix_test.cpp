// The fault matrix through a real JACK server: the real updater against the
// device program with the same faults as in-process. The scenarios of a
// group share one server, the device program started afresh for each; a
// scenario that kills or stops the server has one of its own. The server
// and its cycle are the group's (e2e_support.h): on jackd at 64 frames the
// whole table; at a desktop's cycle and on PipeWire the endings every server
// must come to alike (tests/matrix/CMakeLists.txt), their transmissions left
// uncompared as the end-to-end group leaves them.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/e2e_support.h"
#include "e2e/e2e_texts.h"
#include "kit/kit_builder.h"
#include "matrix/fault_matrix.h"
#include "matrix/jack_test_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using matrix::Scenario;
using matrix::ServerFault;

using namespace e2e::texts;

std::unique_ptr<e2e::JackServer>& SharedServer() {
  static std::unique_ptr<e2e::JackServer> server;
  return server;
}

e2e::JackServer& Server() {
  std::unique_ptr<e2e::JackServer>& server = SharedServer();
  if (!server) server = std::make_unique<e2e::JackServer>();
  return *server;
}

// Stopped before the process ends: a server left behind would hold the
// machine's turn.
class ServerAtExit : public testing::Environment {
 public:
  void TearDown() override { SharedServer().reset(); }
};
const testing::Environment* const kServerAtExit = testing::AddGlobalTestEnvironment(new ServerAtExit);

// Messages the device program has taken in, as its log shows them.
std::size_t MessagesTaken(const std::string& log) {
  std::size_t count = 0;
  for (std::size_t at = log.find("korvanel-device: <- "); at != std::string::npos;
       at = log.find("korvanel-device: <- ", at + 1)) {
    ++count;
  }
  return count;
}

// The updater runs on while the server goes from under it (killed) or stops
// answering (frozen) once the device has taken the scenario's messages.
testsupport::RunResult RunWithServerFault(const Scenario& s, e2e::JackServer& server,
                                          e2e::DeviceProgram& device, const std::filesystem::path& folder,
                                          std::chrono::milliseconds limit) {
  const std::filesystem::path output = folder / "out.txt";
  testsupport::RunResult run;
  {
    testsupport::Child updater = e2e::StartUpdater(server, folder, output);
    const auto deadline = Clock::now() + 20s;
    while (MessagesTaken(device.Log()) < s.serverFaultAfter && updater.Running() && Clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    server.Kill(s.server == ServerFault::Killed ? SIGKILL : SIGSTOP);
    run.exitStatus = updater.Wait(limit);
    run.timedOut = run.exitStatus < 0 && updater.Running();
    // A frozen server would be slow to give up on the updater's client, left
    // behind when its close timed out: it goes the quick way.
    if (s.server == ServerFault::Frozen) server.Kill(SIGKILL);
  }
  run.out = testsupport::ReadText(output);  // both of its outputs
  return run;
}

// The updater runs on while, once the device has taken the scenario's
// messages, another program connects itself to the updater's input and
// sends F0 77 01 F7 every 20 ms, or the module's client closes and one of
// the same names comes back, connected again at once as a patchbay does,
// knowing nothing of the update. held and words: what the device had when
// it went, or at the end.
testsupport::RunResult RunWithIntrusion(const Scenario& s, e2e::JackServer& server,
                                        std::unique_ptr<e2e::DeviceProgram>& device,
                                        const std::filesystem::path& folder, std::chrono::milliseconds limit,
                                        std::vector<std::uint8_t>& held,
                                        std::map<unsigned, std::uint8_t>& words) {
  const std::filesystem::path output = folder / "out.txt";
  testsupport::RunResult run;
  e2e::TestClient patchbay(server);
  EXPECT_TRUE(patchbay.ready());
  {
    testsupport::Child updater = e2e::StartUpdater(server, folder, output);
    const std::string input = patchbay.UpdaterPort("in", 10s);
    const std::string out = patchbay.UpdaterPort("out", 10s);
    const auto deadline = Clock::now() + 20s;
    while (MessagesTaken(device->Log()) < s.intrusionAfter && updater.Running() && Clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    std::unique_ptr<e2e::TestClient> other;
    if (s.intrusion == matrix::Intrusion::OtherProgramsFinish) {
      other = std::make_unique<e2e::TestClient>(server, std::vector<std::uint8_t>{0xF0, 0x77, 0x01, 0xF7},
                                                20ms, matrix::kOtherProgram);
      EXPECT_TRUE(other->ready() && other->Connect(other->port(), input));
    } else {
      held = device->StopAndReadImage();
      words = device->LastWords();
      device = std::make_unique<e2e::DeviceProgram>(server, std::vector<std::string>{});
      EXPECT_TRUE(device->ready()) << device->Log();
      // An updater that has ended already has no ports left to connect.
      patchbay.Connect("Korvanel III:MIDI Out", input);
      patchbay.Connect(out, "Korvanel III:MIDI In");
    }
    run.exitStatus = updater.Wait(limit);
    run.timedOut = run.exitStatus < 0 && updater.Running();
  }
  run.out = testsupport::ReadText(output);  // both of its outputs
  if (s.intrusion == matrix::Intrusion::OtherProgramsFinish) {
    held = device->StopAndReadImage();
    words = device->LastWords();
  }
  return run;
}

class JackMatrix : public testing::TestWithParam<Scenario> {};

TEST_P(JackMatrix, EndsAsTheProtocolSays) {
  const Scenario& s = GetParam();
  // A server that is to be killed or stopped is one of its own.
  if (s.server != ServerFault::None) SharedServer().reset();
  e2e::JackServer& server = Server();
  ASSERT_TRUE(server.ready()) << "the JACK server did not start";
  e2e::ScratchFolder folder;
  e2e::WriteFile(folder.path() / "KORVANEL.kit", kit::ToKitText(matrix::Image(s)));
  auto device = std::make_unique<e2e::DeviceProgram>(server, matrix::DeviceOptions(matrix::DeviceConfig(s)));
  ASSERT_TRUE(device->ready()) << device->Log();

  // Room for a machine far slower than the protocol's pauses; a run past it is a hang.
  const std::size_t transmissions = matrix::ProgressLines(matrix::ExpectedBody(s)) + 20;
  const auto limit = 20000ms + 3 * std::chrono::milliseconds(matrix::ProtocolBoundMs(s, transmissions));
  std::vector<std::uint8_t> held;
  std::map<unsigned, std::uint8_t> words;
  const bool intruded = s.intrusion != matrix::Intrusion::None;
  const testsupport::RunResult run =
      intruded                        ? RunWithIntrusion(s, server, device, folder.path(), limit, held, words)
      : s.server == ServerFault::None ? e2e::RunUpdater(server, folder.path(), limit)
                                      : RunWithServerFault(s, server, *device, folder.path(), limit);

  // With a fault at a moment both outputs go to one file: the condition
  // line comes after the verdict, before the pause.
  const bool together = s.server != ServerFault::None || intruded;
  const std::string expected =
      kHeader + matrix::ExpectedBody(s) + (together ? matrix::ExpectedError(s) : "") + kPause;
  // Where the progress lines depend on the machine, the rest of the output
  // is compared; off jackd's short cycle, what comes before the first
  // transmission and after the last (e2e::AsCompared).
  if (!s.jackExact) {
    EXPECT_EQ(matrix::WithoutProgress(run.out), matrix::WithoutProgress(expected))
        << "as text:\n"
        << matrix::Visible(run.out);
  } else if (e2e::RetriesCompared()) {
    EXPECT_EQ(run.out, expected) << "as text:\n" << matrix::Visible(run.out);
  } else {
    EXPECT_EQ(e2e::AsCompared(run.out), e2e::AsCompared(expected)) << "as text:\n"
                                                                   << matrix::Visible(run.out);
  }
  EXPECT_EQ(run.err, together ? "" : matrix::ExpectedError(s));
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, matrix::ExpectedExitStatus(s.ending));

  if (!intruded) {
    held = device->StopAndReadImage();
    words = device->LastWords();
  }
  EXPECT_EQ(matrix::DeviceHoldingFault(s, held, words), "");
  if (HasFailure())
    std::printf("device log:\n%s\nserver log:\n%s\n", device->Log().c_str(), server.Log().c_str());
  device.reset();
  if (s.server != ServerFault::None) SharedServer().reset();
}

std::string Named(const testing::TestParamInfo<Scenario>& info) { return info.param.name; }

// Another program's time code messages on the input, every 7 ms, over a kit
// of one-chunk records with refusals: whenever the run ends in success the
// device must hold the kit. The moments differ from run to run, so the
// verdict itself is not fixed.
TEST(ForeignOverJack, ForeignSystemExclusiveNeverEndsInAFalseSuccess) {
  e2e::JackServer& server = Server();
  ASSERT_TRUE(server.ready()) << "jackd did not start";
  const std::vector<std::size_t> sizes(300, 20);
  const std::vector<std::uint8_t> image = kit::MakeImage(sizes, 5);
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    e2e::ScratchFolder folder;
    e2e::WriteFile(folder.path() / "KORVANEL.kit", kit::ToKitText(image));
    e2e::DeviceProgram device(server, {"--foreign-every=7", "--record-status=100:0x20:1,200:0x24:1"});
    ASSERT_TRUE(device.ready()) << device.Log();
    const testsupport::RunResult result = e2e::RunUpdater(server, folder.path(), 120000ms);
    ASSERT_FALSE(result.timedOut);
    const std::vector<std::uint8_t> held = device.StopAndReadImage();
    if (result.exitStatus == 0) {
      EXPECT_TRUE(held == image) << "success, but the device holds " << held.size() << " of " << image.size()
                                 << " bytes";
      for (const auto& [record, word] : device.LastWords()) EXPECT_EQ(word, 0x1A) << "record " << record;
    } else {
      // A time code message during the handshake is another model's answer.
      EXPECT_EQ(result.exitStatus, 1);
    }
    std::printf("run %d: %s, the device holds %zu of %zu bytes\n", run,
                result.exitStatus == 0 ? "success" : "a failure", held.size(), image.size());
  }
}

#define MATRIX_GROUP(group)                   \
  INSTANTIATE_TEST_SUITE_P(group, JackMatrix, \
                           testing::ValuesIn(matrix::Group(#group, matrix::Runs::JackOnly)), Named);
KORVANEL_MATRIX_GROUPS(MATRIX_GROUP)

}  // namespace

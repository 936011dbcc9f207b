// Whole updates through a real JACK server: the real updater in a folder with
// a kit file, the substitute device program on virtual ports. The updater's
// standard output is compared byte for byte, and after every finished update
// the image the device accepted is compared with the kit's.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <numeric>
#include <ostream>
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

Bytes FirstRecords(const Bytes& image, const std::vector<std::size_t>& sizes, std::size_t count) {
  const std::size_t bytes =
      std::accumulate(sizes.begin(), sizes.begin() + static_cast<long>(count), std::size_t{0});
  return Bytes(image.begin(), image.begin() + static_cast<long>(bytes));
}

using testsupport::texts::Visible;

// Reads the FIFO at path until a writer has written to it and closed it;
// false when that did not happen within limit.
bool DrainFifo(const std::string& path, std::chrono::milliseconds limit) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool written = false;
  bool closed = false;
  char buffer[4096];
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      written = true;
    } else if (n == 0 && written) {
      closed = true;
    } else {
      std::this_thread::sleep_for(2ms);  // no writer yet, or nothing more yet
    }
  }
  close(fd);
  return closed;
}

class UpdateOverJack : public e2e::OverJack {
 protected:
  // err: the module's condition after an ending that leaves part of the kit, else nothing.
  void ExpectRun(const testsupport::RunResult& run, const std::string& expected, int exitStatus,
                 const std::string& err = "") {
    EXPECT_EQ(e2e::AsCompared(run.out), e2e::AsCompared(expected)) << "as text:\n" << Visible(run.out);
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(run.exitStatus, exitStatus);
  }
};

// Sizes that end on a full chunk, one byte past it, and the smallest record.
const std::vector<std::size_t> kMixedSizes = {23, 24, 46, 50, 4, 200, 97};

TEST_F(UpdateOverJack, EveryRecordAcceptedReachesTheDeviceWhole) {
  const Bytes image = kit::MakeImage(kMixedSizes, 7);
  WriteKit(image);
  e2e::DeviceProgram& device = StartDevice({});
  const testsupport::RunResult run = RunUpdater();
  ExpectRun(
      run,
      kHeader + ProgressText(kMixedSizes).AcceptedRecords(kMixedSizes.size()).text() + kAllAccepted + kPause,
      0);
  EXPECT_EQ(device.StopAndReadImage(), image);
}

// A busy disk can hold the device program's image write for longer than the
// updater waits; a FIFO in place of the file holds it until read. The answers
// must not wait for it, or every timing test would also test the disk.
TEST_F(UpdateOverJack, DeviceAnswersWhileItsImageWriteIsHeld) {
  const Bytes image = kit::MakeImage(kMixedSizes, 8);
  WriteKit(image);
  e2e::DeviceProgram& device = StartDevice({});
  const std::string held = device.imagePath().string() + ".part";
  ASSERT_EQ(mkfifo(held.c_str(), 0600), 0);
  const testsupport::RunResult run = RunUpdater();
  ExpectRun(
      run,
      kHeader + ProgressText(kMixedSizes).AcceptedRecords(kMixedSizes.size()).text() + kAllAccepted + kPause,
      0);
  EXPECT_TRUE(DrainFifo(held, 10000ms)) << "the device program never wrote its image";
  EXPECT_EQ(device.StopAndReadImage(), image);
}

TEST_F(UpdateOverJack, DeviceThatReportsItIsFinishedEndsTheUpdate) {
  const std::vector<std::size_t> sizes = {60, 60, 60, 60};
  const Bytes image = kit::MakeImage(sizes, 3);
  WriteKit(image);
  e2e::DeviceProgram& device = StartDevice({"--finish-at=2"});
  const testsupport::RunResult run = RunUpdater();
  ExpectRun(run, kHeader + ProgressText(sizes).AcceptedRecords(2).text() + kDeviceFinished + kPause, 0);
  EXPECT_EQ(device.StopAndReadImage(), FirstRecords(image, sizes, 2));
}

TEST_F(UpdateOverJack, ErrorStatusesAreSentAgainUntilAccepted) {
  const std::vector<std::size_t> sizes = {40, 40, 40, 40, 40};
  const Bytes image = kit::MakeImage(sizes, 5);
  WriteKit(image);
  // Record 2 twice a CRC error, record 3 an erase error; transmissions 7 and
  // 8 (record 4) a verification error and a status without a message.
  e2e::DeviceProgram& device = StartDevice({"--record-status=2:0x20:2,3:0x25:1", "--status=7:0x24,8:0x42"});
  const testsupport::RunResult run = RunUpdater();
  ProgressText progress(sizes);
  progress.Accepted()
      .Failed(kCrcError)
      .Failed(kCrcError)
      .Accepted()
      .Failed(kEraseError)
      .Accepted()
      .Failed(kVerifyError)
      .Failed()
      .Accepted()
      .Accepted();
  ExpectRun(run, kHeader + progress.text() + kAllAccepted + kPause, 0);
  EXPECT_EQ(device.StopAndReadImage(), image);
}

TEST_F(UpdateOverJack, TwentyErrorsInARowEndTheUpdate) {
  const std::vector<std::size_t> sizes = {30, 30};
  WriteKit(kit::MakeImage(sizes, 6));
  StartDevice({"--record-status=2:0x21:20"});
  const testsupport::RunResult run = RunUpdater();
  ProgressText progress(sizes);
  progress.Accepted();
  for (int i = 0; i < 19; ++i) progress.Failed(kDamaged);
  progress.Failed();
  ExpectRun(run, kHeader + progress.text() + kErrorLimit + kPause, 1, kModuleCondition);
}

struct HandshakeCase {
  const char* name;
  const char* option;
  std::string verdict;
};

void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

class HandshakeOverJack : public UpdateOverJack, public testing::WithParamInterface<HandshakeCase> {};

TEST_P(HandshakeOverJack, EndsWithItsVerdictBeforeAnyRecord) {
  WriteKit(kit::MakeImage(std::vector<std::size_t>{30}, 1));
  StartDevice({GetParam().option});
  ExpectRun(RunUpdater(), kHeader + GetParam().verdict + kPause, 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, HandshakeOverJack,
                         testing::Values(HandshakeCase{"OtherModel", "--handshake=other", kMismatch},
                                         HandshakeCase{"Resetting", "--handshake=reset", kResetting},
                                         HandshakeCase{"Silent", "--handshake=silent", kNotResponding}),
                         [](const testing::TestParamInfo<HandshakeCase>& c) { return c.param.name; });

TEST_F(UpdateOverJack, DeviceGoneInTheMiddleOfARecordIsAMissingOutput) {
  // Record 2 is 200 chunks long and the device leaves at its fifth, so the
  // updater is still sending full chunks of it when the ports have gone.
  const std::vector<std::size_t> sizes = {2300, 4600};
  WriteKit(kit::MakeImage(sizes, 9));
  StartDevice({"--lose-output-at=105"});
  ExpectRun(RunUpdater(), kHeader + ProgressText(sizes).Accepted().Failed().text() + kOutMissing + kPause, 1,
            kModuleCondition);
}

// The server crashes (killed) or hangs (stopped) in the middle of the
// transfer: the updater still comes to its ending, with a failure verdict.
struct ServerLoss {
  const char* name;
  int signal;
};

void PrintTo(const ServerLoss& c, std::ostream* os) { *os << c.name; }

class ServerLostOverJack : public UpdateOverJack, public testing::WithParamInterface<ServerLoss> {};

TEST_P(ServerLostOverJack, EndsTheRunInsteadOfHanging) {
  const std::vector<std::size_t> sizes(40, 460);
  WriteKit(kit::MakeImage(sizes, 4));
  e2e::DeviceProgram& device = StartDevice({});
  testsupport::Child updater = StartUpdater();
  // Once the device has taken a record, the server goes from under both of them.
  WaitForTransfer(device, 20s);
  server_.Kill(GetParam().signal);
  EXPECT_EQ(updater.Wait(60000ms), 1);
  const std::string out = Output();  // stdout and stderr both
  EXPECT_EQ(out.rfind(kHeader, 0), 0u) << Visible(out);
  // The module's condition on the error stream, between the verdict and the pause.
  EXPECT_TRUE(out.ends_with(kOutMissing + kModuleCondition + kPause) ||
              out.ends_with(kNotResponding + kModuleCondition + kPause))
      << Visible(out);
  // The hung server is killed as it stands, not woken: woken, it keeps the
  // device's client and its own stop waiting for seconds.
  if (GetParam().signal == SIGSTOP) server_.Kill(SIGKILL);
  devices_.clear();
  server_.Stop();
}

INSTANTIATE_TEST_SUITE_P(Ways, ServerLostOverJack,
                         testing::Values(ServerLoss{"Killed", SIGKILL}, ServerLoss{"Hung", SIGSTOP}),
                         [](const testing::TestParamInfo<ServerLoss>& c) { return c.param.name; });

TEST_F(UpdateOverJack, TwoDevicesAreRefusedAndNoServerMeansNoDevice) {
  WriteKit(kit::MakeImage(std::vector<std::size_t>{30}, 1));
  StartDevice({});
  StartDevice({}, "Korvanel II");
  ASSERT_FALSE(HasFailure());
  const std::string banner = kBanner + kOpen;
  ExpectRun(
      RunUpdater(),
      banner +
          "Error:Does your computer have identified 2 USB audiol devices, Please remove the other USB audiol "
          "devices!\n\n" +
          kPause,
      1);

  // With no server at all: no device, and not a word from ALSA or libjack on stderr.
  devices_.clear();
  server_.Stop();
  ExpectRun(RunUpdater(), banner + "Error: Did not find the USB Audio device, please check!\n\n" + kPause, 1);
}

}  // namespace

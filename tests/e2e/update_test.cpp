// Whole updates through a real JACK server: the real updater in a folder with
// a kit file, the substitute device program on virtual ports. The updater's
// standard output is compared byte for byte, and after every finished update
// the image the device accepted is compared with the kit's. The protocol's
// endings (the handshake's answers, refusals, the finished device, the server
// lost) are the fault matrix's rows, on every server (tests/matrix).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

TEST_F(UpdateOverJack, DeviceGoneInTheMiddleOfARecordIsAMissingOutput) {
  // Record 2 is 200 chunks long and the device leaves at its fifth, so the
  // updater is still sending full chunks of it when the ports have gone.
  const std::vector<std::size_t> sizes = {2300, 4600};
  WriteKit(kit::MakeImage(sizes, 9));
  StartDevice({"--lose-output-at=105"});
  ExpectRun(RunUpdater(), kHeader + ProgressText(sizes).Accepted().Failed().text() + kOutMissing + kPause, 1,
            kModuleCondition);
}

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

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
#include "support/child_process.h"
#include "e2e_texts.h"
#include "kit/kit_builder.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

using namespace e2e::texts;

std::string Text(const fs::path& path) {
  const Bytes bytes = e2e::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// libjack's metadata database, shared by every JACK program of this user.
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

class EndingsOverJack : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ready()) << "jackd did not start"; }

  void TearDown() override {
    if (HasFailure()) {
      if (device_) std::printf("device log:\n%s\n", device_->Log().c_str());
      std::printf("jackd log:\n%s\n", server_.Log().c_str());
    }
  }

  e2e::DeviceProgram& StartDevice(const std::vector<std::string>& options, const e2e::Environment& environment = {}) {
    device_ = std::make_unique<e2e::DeviceProgram>(server_, options, "Korvanel III", environment);
    EXPECT_TRUE(device_->ready()) << device_->Log();
    return *device_;
  }

  Bytes WriteKit(const std::vector<std::size_t>& sizes, std::uint32_t seed) {
    const Bytes image = kit::MakeImage(sizes, seed);
    e2e::WriteFile(folder_.path() / "KORVANEL.kit", kit::ToKitText(image));
    return image;
  }

  testsupport::Child StartUpdater(bool standardOutputClosed = false) {
    return e2e::StartUpdater(server_, folder_.path(), folder_.path() / "out.txt", standardOutputClosed);
  }

  // Once the device holds a record, the transfer is under way.
  bool WaitForTransfer(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (e2e::ReadFile(device_->imagePath()).empty()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  e2e::JackServer server_;
  e2e::ScratchFolder folder_;
  std::unique_ptr<e2e::DeviceProgram> device_;
};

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
  StartDevice({"--reply-delay=20"});
  testsupport::Child updater = StartUpdater();
  ASSERT_TRUE(WaitForTransfer(20000ms)) << Text(folder_.path() / "out.txt");

  updater.Kill(GetParam().signal);
  updater.Wait(10000ms);
  ASSERT_FALSE(updater.Running()) << "still running after the signal";
  EXPECT_EQ(updater.endingSignal(), GetParam().signal);
  // Nothing after the progress so far: no verdict, no pause.
  const std::string out = Text(folder_.path() / "out.txt");
  EXPECT_EQ(out.rfind(kHeader, 0), 0u) << out;
  EXPECT_EQ(out.find('\n', kHeader.size()), std::string::npos) << out;

  for (const std::string& port : server_.Ports()) EXPECT_EQ(port.find("korvanel-update"), std::string::npos) << port;
  EXPECT_EQ(device_->Terminate(1000ms), 0) << "the device did not stop within 1 s";
  EXPECT_LT(server_.LongestXRun(), 1s);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalOverJack,
                         testing::Values(Ending{"Interrupt", SIGINT}, Ending{"Terminate", SIGTERM}),
                         [](const testing::TestParamInfo<Ending>& c) { return c.param.name; });

// Started with `>&-`, the updater's first JACK client opened libjack's
// metadata database on descriptor 1, and the banner and the progress went
// into it, for every JACK program of the user to stumble over.
TEST_F(EndingsOverJack, ClosedStandardOutputWritesIntoNoFile) {
  const Bytes image = WriteKit(std::vector<std::size_t>(20, 200), 11);
  StartDevice({"--reply-delay=5"});
  const fs::path metadata = JackMetadataFolder() / "metadata.db";
  ASSERT_TRUE(fs::exists(metadata)) << "no metadata database at " << metadata;
  const Bytes before = e2e::ReadFile(metadata);

  testsupport::Child updater = StartUpdater(true);
  ASSERT_TRUE(WaitForTransfer(20000ms));
  std::error_code error;
  const fs::path output = fs::read_symlink(fs::path("/proc") / std::to_string(updater.pid()) / "fd" / "1", error);
  EXPECT_EQ(output, "/dev/null") << error.message();
  EXPECT_EQ(updater.Wait(60000ms), 0);

  EXPECT_EQ(device_->StopAndReadImage(), image);
  EXPECT_EQ(e2e::ReadFile(metadata), before);
  EXPECT_EQ(FilesHolding(JackMetadataFolder(), kBanner), std::vector<fs::path>{});
  EXPECT_EQ(FilesHolding(folder_.path(), kBanner), std::vector<fs::path>{});
  EXPECT_EQ(testsupport::WithoutJackDatabaseLines(Text(folder_.path() / "out.txt")), "") << "the error stream";
}

// The device once died of SIGSEGV on SIGTERM: RtMidi's JACK output freed its
// ring buffer while a process cycle could still read it. With every process
// cycle held up, that happened nearly every time.
TEST_F(EndingsOverJack, DeviceEndsCleanlyWhileProcessCyclesAreSlow) {
  const Bytes image = WriteKit({30, 30, 30}, 12);
  StartDevice({}, {{"LD_PRELOAD", KORVANEL_SLOW_CYCLES}});
  const testsupport::RunResult run = e2e::RunUpdater(server_, folder_.path(), 60000ms);
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(device_->Terminate(3000ms), 0) << "ended by signal " << device_->endingSignal();
  EXPECT_EQ(e2e::ReadFile(device_->imagePath()), image);
}

}  // namespace

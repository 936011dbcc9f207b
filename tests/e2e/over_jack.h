// The fixture of a test over a JACK server of its own: the server and a
// folder for the updater made before the test, the device programs it
// starts, the kit it writes, the updater run in that folder; on a failure,
// what the devices and the server printed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "kit/kit_builder.h"

namespace e2e {

class OverJack : public testing::Test {
 protected:
  using Bytes = std::vector<std::uint8_t>;

  // On a server of the group's cycle, or of period frames.
  OverJack() = default;
  explicit OverJack(unsigned period) : server_(period) {}

  void SetUp() override {
    ASSERT_TRUE(server_.ready()) << "the JACK server did not start:\n" << server_.Log();
  }

  void TearDown() override {
    if (!HasFailure()) return;
    for (const auto& device : devices_) std::printf("device log:\n%s\n", device->Log().c_str());
    std::printf("server log:\n%s\n", server_.Log().c_str());
  }

  DeviceProgram& StartDevice(const std::vector<std::string>& options = {},
                             const std::string& name = "Korvanel III", const Environment& environment = {}) {
    devices_.push_back(std::make_unique<DeviceProgram>(server_, options, name, environment));
    EXPECT_TRUE(devices_.back()->ready()) << devices_.back()->Log();
    return *devices_.back();
  }

  // The kit in the updater's folder: of this image, or of a new one made of
  // records of these sizes, which it gives back.
  void WriteKit(const Bytes& image) { WriteFile(folder_.path() / "KORVANEL.kit", kit::ToKitText(image)); }
  Bytes WriteKit(const std::vector<std::size_t>& sizes, std::uint32_t seed) {
    const Bytes image = kit::MakeImage(sizes, seed);
    WriteKit(image);
    return image;
  }

  testsupport::RunResult RunUpdater(std::chrono::milliseconds limit = std::chrono::milliseconds(60000),
                                    const std::vector<std::string>& arguments = {}) {
    return e2e::RunUpdater(server_, folder_.path(), limit, arguments);
  }

  // Started to run on, both its outputs into Output()'s file.
  testsupport::Child StartUpdater(bool standardOutputClosed = false,
                                  const std::vector<std::string>& arguments = {}) {
    return e2e::StartUpdater(server_, folder_.path(), OutputPath(), standardOutputClosed, arguments);
  }
  std::filesystem::path OutputPath() const { return folder_.path() / "out.txt"; }
  std::string Output() const { return testsupport::ReadText(OutputPath()); }

  // Once the device holds a record, the transfer is under way; false when
  // it did not within limit.
  static bool WaitForTransfer(const DeviceProgram& device, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (ReadFile(device.imagePath()).empty()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  JackServer server_;
  ScratchFolder folder_;
  std::vector<std::unique_ptr<DeviceProgram>> devices_;
};

}  // namespace e2e

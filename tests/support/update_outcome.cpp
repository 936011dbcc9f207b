#include "support/update_outcome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "harness/temp_folder.h"
#include "kit/kit_builder.h"
#include "shared/model_config.h"
#include "support/in_process.h"

namespace inproc {

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

device::Config DeviceConfig() {
  device::Config config;
  config.modelCode = kModelCode;
  config.updateRequest.assign(kUpdateRequest, kUpdateRequest + 7);
  return config;
}

fake::Script OneOfEach() {
  fake::Script script;
  script.inputs = {{"Korvanel III"}};
  script.outputs = {{"Korvanel III"}};
  return script;
}

void ExpectPortsClosed() {
  const auto calls = fake::CallsExceptSleeps();
  auto in = std::find_if(calls.begin(), calls.end(),
                         [](const std::string& c) { return c.rfind("midiInClose", 0) == 0; });
  auto out = std::find_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.rfind("midiOutClose", 0) == 0; });
  ASSERT_NE(in, calls.end());
  ASSERT_NE(out, calls.end());
  EXPECT_LT(in, out);
}

Outcome Update(const Bytes& image, const device::Config& config, const fake::Script& script,
               const DeliveryWatch& watch, const std::vector<std::string>& arguments) {
  testsupport::TempFolder folder;
  folder.Write("KORVANEL.kit", kit::ToKitText(image));
  fake::Reset(script);
  device::SubstituteDevice device(config);
  fake::SetPeer([&device, &watch](const std::uint8_t* message, std::size_t length) {
    device::Delivery delivery = device.Receive(message, length);
    if (watch) watch(delivery);
    return delivery;
  });
  fake::SetPendingOnStart(device.Start());
  if (const unsigned every = config.foreignEveryMs; every != 0) {
    // Another program's messages come on the virtual clock, whatever the run does.
    auto next = std::make_shared<std::uint64_t>(every);
    fake::SetCallHook([every, next](const std::string&) {
      while (fake::Now() >= *next) {
        fake::Schedule(device::ForeignMessage(), 0);
        *next += every;
      }
    });
  }
  Outcome outcome{RunUpdaterMain(folder.path(), arguments), device.AcceptedImage(), device.counters(),
                  device.LastWords()};
  EXPECT_EQ(fake::PauseCount(), 1u) << "every run ends with the pause";
  return outcome;
}

}  // namespace inproc

// The device list a user sees with --list: the same counting and choosing as
// the device stage, with nothing opened.
#include "midi/device_list.h"

#include <gtest/gtest.h>

#include <string>

#include "fake/fake_midi.h"
#include "midi/port_choice.h"
#include "support/stdout_capture.h"

namespace {

struct Listing {
  const char* name;
  std::vector<fake::Device> inputs;
  std::vector<fake::Device> outputs;
  std::string out;
  bool ready;
};

void PrintTo(const Listing& c, std::ostream* os) { *os << c.name; }

class DeviceList : public testing::TestWithParam<Listing> {};

// With --device, the list shows what it chooses and why the others are left.
TEST(DeviceListNamed, ShowsWhatDeviceChooses) {
  fake::Script script;
  script.inputs = {{"Korvanel III"}, {"Keyboard"}};
  script.outputs = {{"Keyboard"}, {"Korvanel III"}};
  fake::Reset(script);
  ChooseDevicesNamed("korvanel");
  bool ready = false;
  const std::string out = testsupport::PrintedBy([&ready] { ready = ListMidiDevices(); });
  ChooseDevicesNamed(nullptr);
  EXPECT_EQ(out,
            "Devices named: korvanel\n"
            "MIDI input devices: 1 counted (an update needs exactly 1)\n"
            "   0  Korvanel III                     would be opened\n"
            "   1  Keyboard                         not counted: not named by --device\n"
            "MIDI output devices: 2\n"
            "   0  Keyboard                         not counted: not named by --device\n"
            "   1  Korvanel III                     would be opened: the input's own device\n"
            "An update could start.\n");
  EXPECT_TRUE(ready);
}

TEST_P(DeviceList, CountsAndChoosesAsTheDeviceStageDoes) {
  const Listing& c = GetParam();
  fake::Script script;
  script.inputs = c.inputs;
  script.outputs = c.outputs;
  fake::Reset(script);
  bool ready = false;
  EXPECT_EQ(testsupport::PrintedBy([&ready] { ready = ListMidiDevices(); }), c.out);
  EXPECT_EQ(ready, c.ready);
  for (const std::string& call : fake::CallsExceptSleeps()) {
    EXPECT_EQ(call.find("Open"), std::string::npos) << call << ": nothing is opened";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Setups, DeviceList,
    testing::Values(
        Listing{"ModuleAlone", {{"Korvanel III"}}, {{"Korvanel III"}},
                "MIDI input devices: 1 counted (an update needs exactly 1)\n"
                "   0  Korvanel III                     would be opened\n"
                "MIDI output devices: 1\n"
                "   0  Korvanel III                     would be opened: the input's own device\n"
                "An update could start.\n",
                true},
        Listing{"BesideTheSystemsOwn",
                {{"Default App Loopback (A)"}, {"Korvanel III"}, {"Default App Loopback (B)"}},
                {{"Microsoft GS Wavetable Synth"}, {"Default App Loopback (A)"}, {"Microsoft MIDI Mapper"},
                 {"Korvanel III"}, {"Other Synth"}},
                "MIDI input devices: 1 counted (an update needs exactly 1)\n"
                "   0  Default App Loopback (A)         not counted: the system's loopback port\n"
                "   1  Korvanel III                     would be opened\n"
                "   2  Default App Loopback (B)         not counted: the system's loopback port\n"
                "MIDI output devices: 5\n"
                "   0  Microsoft GS Wavetable Synth     not tried: not the input's device\n"
                "   1  Default App Loopback (A)         not counted: the system's loopback port\n"
                "   2  Microsoft MIDI Mapper            not tried: not the input's device\n"
                "   3  Korvanel III                     would be opened: the input's own device\n"
                "   4  Other Synth                      not tried\n"
                "An update could start.\n",
                true},
        Listing{"TwoInputDevices", {{"Korvanel III"}, {"Keyboard"}}, {{"Korvanel III"}},
                "MIDI input devices: 2 counted (an update needs exactly 1)\n"
                "   0  Korvanel III                     counted\n"
                "   1  Keyboard                         counted\n"
                "MIDI output devices: 1\n"
                "   0  Korvanel III                     would be opened\n"
                "2 MIDI input devices: the module must be the only one (or choose it with --device).\n"
                "An update cannot start.\n",
                false},
        // Where no output is known to be the input's, the first past the system's synthesizer.
        Listing{"NoOwnOutput", {{"Korvanel III"}}, {{"Microsoft GS Wavetable Synth"}, {"Module Out"}, {"Synth"}},
                "MIDI input devices: 1 counted (an update needs exactly 1)\n"
                "   0  Korvanel III                     would be opened\n"
                "MIDI output devices: 3\n"
                "   0  Microsoft GS Wavetable Synth     not tried: the system's synthesizer\n"
                "   1  Module Out                       would be opened\n"
                "   2  Synth                            not tried\n"
                "An update could start.\n",
                true},
        Listing{"NoDevice", {}, {},
                "MIDI input devices: 0 counted (an update needs exactly 1)\n"
                "MIDI output devices: 0\n"
                "No MIDI input device: connect the module and switch it on.\n"
                "An update cannot start.\n",
                false},
        Listing{"NoOutput", {{"Korvanel III"}}, {{"Microsoft GS Wavetable Synth"}},
                "MIDI input devices: 1 counted (an update needs exactly 1)\n"
                "   0  Korvanel III                     would be opened\n"
                "MIDI output devices: 1\n"
                "   0  Microsoft GS Wavetable Synth     passed over: the system's own device\n"
                "No MIDI output device to use: the module's output is missing.\n"
                "An update cannot start.\n",
                false}),
    [](const testing::TestParamInfo<Listing>& param) { return std::string(param.param.name); });

}  // namespace

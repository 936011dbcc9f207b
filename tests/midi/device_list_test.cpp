// The device list a user sees with --list: the same counting and choosing as
// the device stage, with nothing opened.
#include "midi/device_list.h"

#include <gtest/gtest.h>

#include <string>

#include "fake/fake_midi.h"
#include "support/stdout_capture.h"

namespace {

// Checks the text and return value of ListMidiDevices against made-up sets of devices. Each
// Listing becomes a fake::Script, fake::Reset puts it in place, and ListMidiDevices then runs
// inside PrintedBy, which hands back what was printed while the result leaves through a captured
// reference. The fake's call log is read last, to show that listing opened no port.
struct Listing {
  // Becomes the end of the test's name in GoogleTest, so it may hold only letters, digits and
  // underscores, and no two cases may share it.
  const char* name;
  // A device's place in the vector is the number the listing prints for it.
  std::vector<fake::Device> inputs;
  std::vector<fake::Device> outputs;
  // Compared as a whole, so the padding counts too: each name fills a column of 33 characters.
  std::string out;
  bool ready;
};

class DeviceList : public testing::TestWithParam<Listing> {};

TEST_P(DeviceList, CountsAndChoosesAsTheDeviceStageDoes) {
  const Listing& c = GetParam();
  fake::Script script;
  script.inputs = c.inputs;
  script.outputs = c.outputs;
  // ListMidiDevices takes no arguments and finds its devices through the fake system, so the
  // script must be in place first.
  fake::Reset(script);
  bool ready = false;
  EXPECT_EQ(testsupport::PrintedBy([&ready] { ready = ListMidiDevices(); }), c.out);
  EXPECT_EQ(ready, c.ready);
  // The bare word "Open" matches both midiInOpen and midiOutOpen with whatever device number, but
  // none of the calls that count devices or read names.
  for (const std::string& call : fake::CallsExceptSleeps()) {
    EXPECT_EQ(call.find("Open"), std::string::npos) << call << ": nothing is opened";
  }
}

// Skipped devices keep their numbers: in BesideTheSystemsOwn the loopbacks at 0 and 2 are left out
// of the input count, which gives 1, yet the module is still shown as device 1. The output heading
// counts all 5 entries. With two inputs counted, neither is marked as the one to open, though the
// output is still worked out. The synthesizer is "not tried" when other outputs follow it, but
// "passed over" when it is the only one.
INSTANTIATE_TEST_SUITE_P(
    Setups, DeviceList,
    testing::Values(
        Listing{"ModuleAlone", {{"Korvanel III"}}, {{"Korvanel III"}},
                "MIDI input devices: 1 counted (an update needs exactly 1)\n"
                "   0  Korvanel III                     would be opened\n"
                "MIDI output devices: 1\n"
                "   0  Korvanel III                     would be opened\n"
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
                "   0  Microsoft GS Wavetable Synth     not tried: the system's synthesizer\n"
                "   1  Default App Loopback (A)         not counted: the system's loopback port\n"
                "   2  Microsoft MIDI Mapper            passed over: the system's own device\n"
                "   3  Korvanel III                     would be opened\n"
                "   4  Other Synth                      not tried\n"
                "An update could start.\n",
                true},
        Listing{"TwoInputDevices", {{"Korvanel III"}, {"Keyboard"}}, {{"Korvanel III"}},
                "MIDI input devices: 2 counted (an update needs exactly 1)\n"
                "   0  Korvanel III                     counted\n"
                "   1  Keyboard                         counted\n"
                "MIDI output devices: 1\n"
                "   0  Korvanel III                     would be opened\n"
                "2 MIDI input devices: the module must be the only one.\n"
                "An update cannot start.\n",
                false},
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

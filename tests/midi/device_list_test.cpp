// The device list a user sees with --list: the same counting and choosing as
// the device stage, with nothing opened.
#include "midi/device_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake/fake_midi.h"
#include "midi/midi_ports.h"
#include "midi/port_choice.h"
#include "platform/platform.h"
#include "support/stdout_capture.h"

namespace {

// The list's first line wherever it gets as far as naming the MIDI system. The refusals for a
// taken turn and for no MIDI system end before that and do not use it.
const std::string kSystem = "MIDI system: the test's MIDI system\n";

// One setup of devices, run through two tests. The position in inputs and outputs is the device
// number the list prints. out is compared to the byte, and ready is the expected result both of
// ListMidiDevices and of OpenMidiPorts, which ties the two together.
struct Listing {
  const char* name;
  std::vector<fake::Device> inputs;
  std::vector<fake::Device> outputs;
  std::string out;
  bool ready;
};

// GoogleTest finds this by argument type and prints the case's name on a failure; without it the
// parameter would be shown as raw bytes.
void PrintTo(const Listing& c, std::ostream* os) { *os << c.name; }

class DeviceList : public testing::TestWithParam<Listing> {};

// With --device, the list shows what it chooses and why the others are left.
TEST(DeviceListNamed, ShowsWhatDeviceChooses) {
  // The two lists are in opposite order, so the module is input 0 and output 1: a choice made by
  // number instead of by name would show up here.
  fake::Script script;
  script.inputs = {{"Korvanel III"}, {"Keyboard"}};
  script.outputs = {{"Keyboard"}, {"Korvanel III"}};
  fake::Reset(script);
  // The text is in lower case while the port's name has a capital, so the match must ignore case.
  ChooseDevicesNamed("korvanel");
  bool ready = false;
  const std::string out = testsupport::PrintedBy([&ready] { ready = ListMidiDevices(); });
  // The chosen name outlives the call that used it. Left in place, it would filter the devices of
  // whichever test runs next.
  ChooseDevicesNamed(nullptr);
  // The input line gives the number left after the filter, 1 of the 2 listed, since that is what
  // an update requires to be 1. The output line gives the full number, 2, and leaves the verdicts
  // to the rows.
  EXPECT_EQ(out,
            "MIDI system: the test's MIDI system\n"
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
  // The script must be in place before the list is made, as the devices are read from it.
  fake::Reset(script);
  bool ready = false;
  EXPECT_EQ(testsupport::PrintedBy([&ready] { ready = ListMidiDevices(); }), c.out);
  EXPECT_EQ(ready, c.ready);
  // Only the output the update would take is opened, to ask who else sends
  // to the module, and closed; nothing is sent.
  unsigned opened = 0;
  for (const std::string& call : fake::CallsExceptSleeps()) {
    // Both parts must be in the call's name: midiInGetNumDevs and the like are allowed, opening an
    // input is not.
    EXPECT_EQ(call.find("midiIn") != std::string::npos && call.find("Open") != std::string::npos, false)
        << call;
    EXPECT_EQ(call.find("LongMsg"), std::string::npos) << call << ": nothing is sent";
    // rfind from position 0 can match only at the start, so this is a prefix test: midiOutOpen(3)
    // adds 1, while MidiOutSharedWith adds nothing.
    opened += call.rfind("midiOutOpen", 0) == 0 ? 1 : 0;
  }
  // An upper limit and not an exact count, because a setup such as NoDevice has no output that
  // could be opened.
  EXPECT_LE(opened, 1u);
}

// One port plan: what the list says would be opened is what the device stage
// opens, and the list is ready exactly when the stage is.
TEST_P(DeviceList, AgreesWithTheDeviceStage) {
  const Listing& c = GetParam();
  fake::Script script;
  script.inputs = c.inputs;
  script.outputs = c.outputs;
  fake::Reset(script);
  // DeviceList has no set-up or tear-down of its own, so the test resets the transport itself and
  // afterwards closes both ports and gives the turn back. That is done whatever the result: in the
  // NoOutput setup the stage fails with its input already open.
  ResetMidiTransport();
  bool opened = false;
  const std::string out = testsupport::PrintedBy([&opened] { opened = OpenMidiPorts(); });
  CloseMidiIn();
  CloseMidiOut();
  GiveBackUpdateTurn();
  EXPECT_EQ(opened, c.ready) << out;
  // Rebuilds from the expected list what the stage should print, so the two texts cannot drift
  // apart unnoticed.
  std::string wouldOpen;
  for (std::size_t at = c.out.find("would be opened"); at != std::string::npos;
       at = c.out.find("would be opened", at + 1)) {
    // A row has the number in its first 6 columns and the name after them, padded with blanks. For
    // "   0", two blanks and a 12-letter name, the 31 characters from column 6 hold the name and
    // 19 blanks, and the erase below leaves the 12 letters. 31 is the longest name the capability
    // field can hold.
    const std::size_t line = c.out.rfind('\n', at) + 1;
    std::string name = c.out.substr(line + 6, 31);
    name.erase(name.find_last_not_of(' ') + 1);
    // The inputs are listed first, so the first match is the input and the next one the output.
    wouldOpen += (wouldOpen.empty() ? "MIDI IN DEVICE: " : "MIDI OUT DEVICE: ") + name + "\r\n";
  }
  // A refused setup is not compared: its list may still hold a chosen input, as in NoOutput, but
  // the stage prints error texts that the list does not have.
  if (c.ready) {
    EXPECT_EQ(out, wouldOpen);
  }
}

// Every reason an update would stop before the handshake ends the list with
// "An update cannot start.", the reason named.
struct Refusal {
  // One reason to refuse. setUp receives a script that already holds the module as the single
  // input and output, a setup that would be ready, so a case states just what it changes and the
  // refusal can come from nothing else. An empty calls means that the calls are not compared.
  const char* name;
  std::function<void(fake::Script&)> setUp;
  const char* named;  // --device, or null
  std::string out;
  std::vector<std::string> calls;  // the first calls made, when they matter
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class DeviceListRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(DeviceListRefusal, NamesTheReason) {
  const Refusal& c = GetParam();
  fake::Script script;
  script.inputs = {{"Korvanel III"}};
  script.outputs = {{"Korvanel III"}};
  c.setUp(script);
  fake::Reset(script);
  ChooseDevicesNamed(c.named);
  // Starts as true, so that the false expected below has to come from ListMidiDevices.
  bool ready = true;
  const std::string out = testsupport::PrintedBy([&ready] { ready = ListMidiDevices(); });
  ChooseDevicesNamed(nullptr);
  EXPECT_EQ(out, c.out);
  EXPECT_FALSE(ready);
  if (!c.calls.empty()) {
    // The whole log is compared and not its beginning, so with TakeUpdateTurn as the one entry any
    // device call after it fails the test.
    EXPECT_EQ(fake::CallsExceptSleeps(), c.calls);
  }
}

// The rows judge the ports and the last line judges the update: with another program connected,
// both ports still read "would be opened" and the update is refused all the same. Where the name
// matches nothing, the closing sentence counts the inputs the filter removed, here 1, to tell this
// from having no device at all. The case names become test names, so they must be distinct and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Reasons, DeviceListRefusal,
    testing::Values(
        // Not even a count: that could start a client beside the other update's.
        Refusal{"AnotherUpdateRunning",
                [](fake::Script& s) { s.turnTaken = true; },
                nullptr,
                "Another update is running on this computer: let it finish first.\nAn update cannot start.\n",
                {"TakeUpdateTurn"}},
        Refusal{"AProgramConnectedToTheModule",
                [](fake::Script& s) { s.otherSenders = "Sequencer:out"; },
                nullptr,
                kSystem +
                    "MIDI input devices: 1 counted (an update needs exactly 1)\n"
                    "   0  Korvanel III                     would be opened\n"
                    "MIDI output devices: 1\n"
                    "   0  Korvanel III                     would be opened: the input's own device\n"
                    "Another program sends to the module's MIDI input: Sequencer:out. Close it or undo its "
                    "connection first.\n"
                    "An update cannot start.\n",
                {}},
        Refusal{"NoMidiSystem",
                [](fake::Script& s) { s.midiSystem = ""; },
                nullptr,
                "MIDI system: none can be reached, so no device can be seen.\nAn update cannot start.\n",
                {}},
        Refusal{"NoDeviceMatchesTheName",
                [](fake::Script&) {},
                "Roland",
                kSystem + "Devices named: Roland\n"
                          "MIDI input devices: 0 counted (an update needs exactly 1)\n"
                          "   0  Korvanel III                     not counted: not named by --device\n"
                          "MIDI output devices: 1\n"
                          "   0  Korvanel III                     not counted: not named by --device\n"
                          "No MIDI input device's name contains 'Roland' (1 left out for it).\n"
                          "An update cannot start.\n",
                {}}),
    [](const testing::TestParamInfo<Refusal>& param) { return std::string(param.param.name); });

// The reason in a row depends on its neighbours. In BesideTheSystemsOwn output 3 is the input's
// own, so rows before it read "not the input's device" and the one after it just "not tried". In
// NoOwnOutput the synthesizer at 0 is skipped and 1 is taken; in NoOutput the same synthesizer
// stands alone and is "passed over" instead. With two inputs nothing is chosen: both read
// "counted" and no output is tried.
INSTANTIATE_TEST_SUITE_P(
    Setups, DeviceList,
    testing::Values(
        Listing{"ModuleAlone",
                {{"Korvanel III"}},
                {{"Korvanel III"}},
                kSystem + "MIDI input devices: 1 counted (an update needs exactly 1)\n"
                          "   0  Korvanel III                     would be opened\n"
                          "MIDI output devices: 1\n"
                          "   0  Korvanel III                     would be opened: the input's own device\n"
                          "An update could start.\n",
                true},
        Listing{"BesideTheSystemsOwn",
                {{"Default App Loopback (A)"}, {"Korvanel III"}, {"Default App Loopback (B)"}},
                {{"Microsoft GS Wavetable Synth"},
                 {"Default App Loopback (A)"},
                 {"Microsoft MIDI Mapper"},
                 {"Korvanel III"},
                 {"Other Synth"}},
                kSystem + "MIDI input devices: 1 counted (an update needs exactly 1)\n"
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
        Listing{"TwoInputDevices",
                {{"Korvanel III"}, {"Keyboard"}},
                {{"Korvanel III"}},
                kSystem +
                    "MIDI input devices: 2 counted (an update needs exactly 1)\n"
                    "   0  Korvanel III                     counted\n"
                    "   1  Keyboard                         counted\n"
                    "MIDI output devices: 1\n"
                    "   0  Korvanel III                     not tried\n"
                    "2 MIDI input devices: the module must be the only one (or choose it with --device).\n"
                    "An update cannot start.\n",
                false},
        // Where no output is known to be the input's, the first past the system's synthesizer.
        Listing{"NoOwnOutput",
                {{"Korvanel III"}},
                {{"Microsoft GS Wavetable Synth"}, {"Module Out"}, {"Synth"}},
                kSystem + "MIDI input devices: 1 counted (an update needs exactly 1)\n"
                          "   0  Korvanel III                     would be opened\n"
                          "MIDI output devices: 3\n"
                          "   0  Microsoft GS Wavetable Synth     not tried: the system's synthesizer\n"
                          "   1  Module Out                       would be opened\n"
                          "   2  Synth                            not tried\n"
                          "An update could start.\n",
                true},
        Listing{"NoDevice",
                {},
                {},
                kSystem + "MIDI input devices: 0 counted (an update needs exactly 1)\n"
                          "MIDI output devices: 0\n"
                          "No MIDI input device: connect the module and switch it on.\n"
                          "An update cannot start.\n",
                false},
        Listing{"NoOutput",
                {{"Korvanel III"}},
                {{"Microsoft GS Wavetable Synth"}},
                kSystem + "MIDI input devices: 1 counted (an update needs exactly 1)\n"
                          "   0  Korvanel III                     would be opened\n"
                          "MIDI output devices: 1\n"
                          "   0  Microsoft GS Wavetable Synth     passed over: the system's own device\n"
                          "No MIDI output device to use: the module's output is missing.\n"
                          "An update cannot start.\n",
                false}),
    [](const testing::TestParamInfo<Listing>& param) { return std::string(param.param.name); });

}  // namespace

// Choosing and opening the ports, against the fake MIDI system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake/fake_midi.h"
#include "midi/midi_ports.h"
#include "midi/port_choice.h"
#include "midi/port_state.h"
#include "support/fake_ports.h"
#include "support/stdout_capture.h"

namespace {

using Calls = std::vector<std::string>;

// Runs the device stage and hands back two things: the text it printed as the return value and its
// success through result. Read result in a later statement than the call, as the order of
// evaluation inside one expression is not fixed.
std::string Capture(bool* result) {
  return testsupport::PrintedBy([result] { *result = OpenMidiPorts(); });
}

// Makes a script from names alone, for tests in which the ports have no interface path and nothing
// is refused. The order matters: the position in a list is the device number that later appears in
// midiInOpen(n) or midiOutOpen(n).
fake::Script Devices(std::vector<std::string> inputs, std::vector<std::string> outputs) {
  fake::Script script;
  for (auto& name : inputs) script.inputs.push_back({name});
  for (auto& name : outputs) script.outputs.push_back({name});
  return script;
}

using PortsTest = testsupport::FakePortsTest;

// One choice of ports by name. opens lists attempts and not successes, so it also holds
// passed-over devices and the attempt one past the last device with which an unsuccessful search
// ends. With one output in the list, midiOutOpen(1) is such an attempt.
struct SelectionCase {
  const char* what;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  bool ok;
  std::string out;
  std::vector<std::string> opens;  // the opens tried, in order
};

// Gives GoogleTest the case's description to print on a failure in place of the raw bytes of the
// struct.
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.what; }

// The fixture is a plain one without parameters, so the parameter comes in through
// WithParamInterface beside it; TestWithParam would bring in a second test base.
class PortSelectionTest : public PortsTest, public testing::WithParamInterface<SelectionCase> {};

TEST_P(PortSelectionTest, OpensTheRightPortsAndSaysSo) {
  const SelectionCase& c = GetParam();
  UseFakeSystem(Devices(c.inputs, c.outputs));
  bool ok = false;
  EXPECT_EQ(Capture(&ok), c.out);
  EXPECT_EQ(ok, c.ok);
  Calls opens;
  // "Open(" with its bracket picks midiInOpen and midiOutOpen out of the one log, so the order
  // between inputs and outputs is checked as well as the numbers.
  for (const auto& call : fake::CallsExceptSleeps())
    if (call.find("Open(") != std::string::npos) opens.push_back(call);
  EXPECT_EQ(opens, c.opens);
}

// The stage's texts are compared to the byte, with their wording and line ends as they stand: a
// device name ends in a carriage return and a line feed, an error in two line feeds. These are
// character arrays, so a sum of them needs a std::string on one side.
const char kIn[] = "MIDI IN DEVICE: Korvanel III\r\n";
const char kOut[] = "MIDI OUT DEVICE: Korvanel III\r\n";
const char kOutMissing[] = "Error: The MIDI Out of device is missing!\n\n";
const char kLoopA[] = "Default App Loopback (A)";
const char kLoopB[] = "Default App Loopback (B)";

// The number in an open tells how the search went. The synthesizer as the only output is opened at
// 0, named and passed over, and the attempt at 1 finds nothing. A system input at 1 between
// loopbacks leads to 1 and then 3: the loopback at 2 is skipped and 3 is past the end. MIDIIN4 has
// no MIDIOUT4 and gets MIDIOUT3 of its interface at 1, not the stranger at 0. With no input or
// with two, nothing is opened at all.
INSTANTIATE_TEST_SUITE_P(
    Devices, PortSelectionTest,
    testing::Values(
        SelectionCase{"no input",
                      {},
                      {"Korvanel III"},
                      false,
                      "Error: Did not find the USB Audio device, please check!\n\n",
                      {}},
        SelectionCase{"two inputs",
                      {"A", "B"},
                      {"Korvanel III"},
                      false,
                      "Error:Does your computer have identified 2 USB audiol devices, Please remove the "
                      "other USB audiol devices!\n\n",
                      {}},
        SelectionCase{"one of each",
                      {"Korvanel III"},
                      {"Korvanel III"},
                      true,
                      std::string(kIn) + kOut,
                      {"midiInOpen(0)", "midiOutOpen(0)"}},
        SelectionCase{"synth first of three",
                      {"Korvanel III"},
                      {"Microsoft GS Wavetable Synth", "Korvanel III", "Other"},
                      true,
                      std::string(kIn) + kOut,
                      {"midiInOpen(0)", "midiOutOpen(1)"}},
        SelectionCase{"synth in lower case",
                      {"Korvanel III"},
                      {"microsoft gs wavetable synth", "Korvanel III"},
                      true,
                      std::string(kIn) + kOut,
                      {"midiInOpen(0)", "midiOutOpen(1)"}},
        SelectionCase{"synth as the only output",
                      {"Korvanel III"},
                      {"Microsoft GS Wavetable Synth"},
                      false,
                      std::string(kIn) + "MIDI OUT DEVICE: Microsoft GS Wavetable Synth\r\n" + kOutMissing,
                      {"midiInOpen(0)", "midiOutOpen(0)", "midiOutOpen(1)"}},
        // The input's own output is opened straight away ...
        SelectionCase{"other system output first",
                      {"Korvanel III"},
                      {"Microsoft MIDI Mapper", "Korvanel III"},
                      true,
                      std::string(kIn) + kOut,
                      {"midiInOpen(0)", "midiOutOpen(1)"}},
        // ... and where no output is known to be its own, the first one past
        // the system's synthesizer, passing over the system's own.
        SelectionCase{
            "no own output, system output first",
            {"Korvanel III"},
            {"Microsoft MIDI Mapper", "Module"},
            true,
            std::string(kIn) + "MIDI OUT DEVICE: Microsoft MIDI Mapper\r\nMIDI OUT DEVICE: Module\r\n",
            {"midiInOpen(0)", "midiOutOpen(0)", "midiOutOpen(1)"}},
        // Nine characters pass the system test but not the twelve of the synth test.
        SelectionCase{"bare Microsoft",
                      {"Korvanel III"},
                      {"Microsoft", "Module"},
                      true,
                      std::string(kIn) + "MIDI OUT DEVICE: Microsoft\r\nMIDI OUT DEVICE: Module\r\n",
                      {"midiInOpen(0)", "midiOutOpen(0)", "midiOutOpen(1)"}},
        // An output-only synthesizer listed before the module got the firmware.
        SelectionCase{"synthesizer before the module",
                      {"Korvanel III"},
                      {"Microsoft GS Wavetable Synth", "OmniMIDI", "Korvanel III"},
                      true,
                      std::string(kIn) + kOut,
                      {"midiInOpen(0)", "midiOutOpen(2)"}},
        SelectionCase{"own output in another letter case",
                      {"Korvanel III"},
                      {"OmniMIDI", "KORVANEL III"},
                      true,
                      std::string(kIn) + "MIDI OUT DEVICE: KORVANEL III\r\n",
                      {"midiInOpen(0)", "midiOutOpen(1)"}},
        // WinMM names a device's further ports MIDIIN2 (X) and MIDIOUT2 (X).
        SelectionCase{
            "further port of an interface",
            {"MIDIIN2 (Korvanel III)"},
            {"Korvanel III", "MIDIOUT2 (Korvanel III)", "MIDIOUT3 (Korvanel III)"},
            true,
            "MIDI IN DEVICE: MIDIIN2 (Korvanel III)\r\nMIDI OUT DEVICE: MIDIOUT2 (Korvanel III)\r\n",
            {"midiInOpen(0)", "midiOutOpen(1)"}},
        SelectionCase{
            "further port without its own number",
            {"MIDIIN4 (Korvanel III)"},
            {"OmniMIDI", "MIDIOUT3 (Korvanel III)", "Korvanel III"},
            true,
            "MIDI IN DEVICE: MIDIIN4 (Korvanel III)\r\nMIDI OUT DEVICE: MIDIOUT3 (Korvanel III)\r\n",
            {"midiInOpen(0)", "midiOutOpen(1)"}},
        SelectionCase{"first port of an interface",
                      {"Korvanel III"},
                      {"MIDIOUT2 (Korvanel III)", "Korvanel III"},
                      true,
                      std::string(kIn) + kOut,
                      {"midiInOpen(0)", "midiOutOpen(1)"}},
        // A second device of the same name, numbered by the system, is another device.
        SelectionCase{"second device of one name",
                      {"2- Korvanel III"},
                      {"Korvanel III", "2- Korvanel III"},
                      true,
                      "MIDI IN DEVICE: 2- Korvanel III\r\nMIDI OUT DEVICE: 2- Korvanel III\r\n",
                      {"midiInOpen(0)", "midiOutOpen(1)"}},
        SelectionCase{"system input",
                      {"Microsoft USB"},
                      {"Korvanel III"},
                      false,
                      "MIDI IN DEVICE: Microsoft USB\r\nError: The MIDI In of device is missing!\n\n",
                      {"midiInOpen(0)", "midiInOpen(1)"}},
        SelectionCase{"no output",
                      {"Korvanel III"},
                      {},
                      false,
                      std::string(kIn) + kOutMissing,
                      {"midiInOpen(0)", "midiOutOpen(0)"}},
        // The loopback ports are listed both ways but are no device: never
        // counted, opened or named.
        SelectionCase{"loopbacks before the module",
                      {kLoopA, kLoopB, "Korvanel III"},
                      {kLoopA, kLoopB, "Korvanel III"},
                      true,
                      std::string(kIn) + kOut,
                      {"midiInOpen(2)", "midiOutOpen(2)"}},
        SelectionCase{"loopbacks after the module and the synth",
                      {"Korvanel III", "default app loopback (a)", kLoopB},
                      {"Microsoft GS Wavetable Synth", kLoopA, kLoopB, "Korvanel III"},
                      true,
                      std::string(kIn) + kOut,
                      {"midiInOpen(0)", "midiOutOpen(3)"}},
        SelectionCase{"loopbacks alone",
                      {kLoopA, kLoopB},
                      {kLoopA, kLoopB},
                      false,
                      "Error: Did not find the USB Audio device, please check!\n\n",
                      {}},
        SelectionCase{"loopbacks and two devices",
                      {kLoopA, "Korvanel III", kLoopB, "Keyboard"},
                      {"Korvanel III"},
                      false,
                      "Error:Does your computer have identified 2 USB audiol devices, Please remove the "
                      "other USB audiol devices!\n\n",
                      {}},
        SelectionCase{"loopback outputs only",
                      {kLoopA, "Korvanel III", kLoopB},
                      {kLoopA, kLoopB},
                      false,
                      std::string(kIn) + kOutMissing,
                      {"midiInOpen(1)", "midiOutOpen(2)"}},
        SelectionCase{"system input among loopbacks",
                      {kLoopA, "Microsoft USB", kLoopB},
                      {"Korvanel III"},
                      false,
                      "MIDI IN DEVICE: Microsoft USB\r\nError: The MIDI In of device is missing!\n\n",
                      {"midiInOpen(1)", "midiInOpen(3)"}},
        // Shorter than the 20 characters of the prefix: a device like any other.
        SelectionCase{"cut loopback name",
                      {"Default App Loopbac"},
                      {"Korvanel III"},
                      true,
                      "MIDI IN DEVICE: Default App Loopbac\r\n" + std::string(kOut),
                      {"midiInOpen(0)", "midiOutOpen(0)"}}),
    [](const testing::TestParamInfo<SelectionCase>& param) {
      // GoogleTest accepts letters, digits and underscores in a test name, while the descriptions
      // are sentences. Each other character becomes one underscore, so "two inputs" turns into
      // two_inputs and a comma with its blank into two underscores. Descriptions must still differ
      // after that, as two tests of one name are refused.
      std::string name = param.param.what;
      // The cast matters because isalnum is undefined for negative values, which a plain char can
      // have.
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// The input names are read to count the devices, the output names to find
// the input's own output, all before any open; then each name again just
// before its open.
TEST_F(PortsTest, NamesAreReadBeforeTheOpens) {
  // One module, alone in both directions: the shortest way through the stage, so the whole log can
  // be written out below.
  UseFakeSystem(Devices({"Korvanel III"}, {"Korvanel III"}));
  bool ok = false;
  Capture(&ok);
  // The numbers in brackets are of two kinds: a device number in the capability and open calls,
  // and in the others the handle the fake gave out, counting from 100 in the order of opening. So
  // the input is 100 and the output 101. The turn is taken before the first device is looked at,
  // and the question who else sends to the output comes last because it needs the open handle.
  Calls expected = {"TakeUpdateTurn",       "midiInGetNumDevs",      "midiInGetDevCapsA(0)",
                    "midiInGetDevCapsA(0)", "midiOutGetNumDevs",     "midiOutGetDevCapsA(0)",
                    "midiInGetDevCapsA(0)", "midiInOpen(0)",         "midiInPrepareHeader(100)",
                    "midiInAddBuffer(100)", "midiInStart(100)",      "midiOutGetDevCapsA(0)",
                    "midiOutOpen(0)",       "MidiOutSharedWith(101)"};
  EXPECT_EQ(fake::CallsExceptSleeps(), expected);

  // With no output of the input's name, the synth test reads device 0 once more.
  UseFakeSystem(Devices({"Korvanel III"}, {"X", "Y"}));
  // The result is not looked at here: what matters is the order of the reads before the first
  // open.
  Capture(&ok);
  const Calls calls = fake::CallsExceptSleeps();
  // Must be fatal: with fewer than nine calls the range built below would run past the end of the
  // vector.
  ASSERT_GE(calls.size(), 9u);
  // Both outputs, 0 and 1, are read in the search for the input's name. As neither X nor Y is it,
  // the outputs are counted anew and device 0 is read once more for the synth test. What follows
  // the ninth call is left to the other tests.
  EXPECT_EQ(Calls(calls.begin(), calls.begin() + 9),
            (Calls{"TakeUpdateTurn", "midiInGetNumDevs", "midiInGetDevCapsA(0)", "midiInGetDevCapsA(0)",
                   "midiOutGetNumDevs", "midiOutGetDevCapsA(0)", "midiOutGetDevCapsA(1)", "midiOutGetNumDevs",
                   "midiOutGetDevCapsA(0)"}));
}

// Ports known by their device interface paths, and the ports the user named:
// which are counted, which opened.
struct PathCase {
  // Like SelectionCase, but with whole fake devices, since here a port's interface path counts as
  // well as its name, and with the text given to --device.
  const char* what;
  std::vector<fake::Device> inputs;
  std::vector<fake::Device> outputs;
  const char* device;  // --device, or null
  std::string out;
  std::vector<std::string> opens;
};

// Prints the case by its name on a failure, as for the selection cases.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.what; }

class PortPathTest : public PortsTest, public testing::WithParamInterface<PathCase> {
 protected:
  // The chosen name is kept outside the fixture and would filter the ports of the next test.
  // Clearing it here and not at the end of the test body makes sure of it even when an assertion
  // ends the body early.
  void TearDown() override {
    ChooseDevicesNamed(nullptr);
    PortsTest::TearDown();
  }
};

TEST_P(PortPathTest, CountsAndOpensOnlyTheDevicesMeant) {
  const PathCase& c = GetParam();
  fake::Script script;
  script.inputs = c.inputs;
  script.outputs = c.outputs;
  UseFakeSystem(script);
  // Has to come before the ports are opened, since the name decides which devices are counted. A
  // null lets the ports of any name count.
  ChooseDevicesNamed(c.device);
  bool ok = false;
  EXPECT_EQ(Capture(&ok), c.out);
  Calls opens;
  // The same filter as for the selection cases: attempts to open, in order, with the device
  // number.
  for (const auto& call : fake::CallsExceptSleeps())
    if (call.find("Open(") != std::string::npos) opens.push_back(call);
  EXPECT_EQ(opens, c.opens);
}

// The fixed parts around the id in the path Windows gives a MIDI port. In these cases the id
// between them is what tells a loopback from a device.
const std::string kSwd = "\\\\?\\SWD#MMDEVAPI#";
const std::string kMidi1 = "#{504be32c-ccf6-4d2c-b73f-6f8b3747e22b}";
// Makes a device that opens and starts without error and has a path. At("My Loop",
// "midiu_bloop_x_0_0") has a name that says nothing to the program and an id that marks it as a
// loopback, which is how the cases set the name against the path.
fake::Device At(const std::string& name, const std::string& id) {
  return {name, MMSYSERR_NOERROR, MMSYSERR_NOERROR, kSwd + id + kMidi1};
}
// The text for exactly two counted inputs; a case with three would need another number in it.
const char kTooMany2[] =
    "Error:Does your computer have identified 2 USB audiol devices, Please remove the other USB audiol "
    "devices!\n\n";

// Where a path is present it decides: a loopback's name on a MIDIU_KS id is counted and makes two
// devices, and a loopback id is left out in any letter case. Off Windows the shared path leads
// from the input "MIDI Out" to the output "MIDI In" of one client. The text "2 2" is found in
// "UM-2 2" but not in "UM-2 1", so a single port of an interface can be named. When the named
// output is missing, the attempt is at 2, past both outputs listed. The case names are used
// unchanged as test names, so they hold letters and digits alone.
INSTANTIATE_TEST_SUITE_P(
    Paths, PortPathTest,
    testing::Values(
        // Windows 11 as it ships: its loopback pair and its basic loopback.
        PathCase{"ThreeLoopbacks",
                 {At("Default App Loopback (A)", "MIDIU_LOOP_A_DEFAULT_0_0"),
                  At("Default App Loopback (B)", "MIDIU_LOOP_B_DEFAULT_0_0"),
                  At("Default Basic App Loopback", "MIDIU_BLOOP_DEFAULT_0_0"),
                  At("Korvanel III", "MIDIU_KS_1234_0_0")},
                 {At("Microsoft GS Wavetable Synth", "MicrosoftGSWavetableSynth"),
                  At("Default App Loopback (A)", "MIDIU_LOOP_A_DEFAULT_0_0"),
                  At("Default Basic App Loopback", "MIDIU_BLOOP_DEFAULT_0_0"),
                  At("Korvanel III", "MIDIU_KS_1234_0_0")},
                 nullptr,
                 std::string(kIn) + kOut,
                 {"midiInOpen(3)", "midiOutOpen(3)"}},
        // Renamed, localised or made by the user: the path tells them all.
        PathCase{"LoopbacksByAnyName",
                 {At("Schleife A", "MIDIU_LOOP_A_41778EE30130430F8CD8FE1DE5B7CCCF_0_0"),
                  At("My Loop", "midiu_bloop_x_0_0"), At("Synth App", "MIDIU_APP_PMB_APP_3263827_0_0"),
                  At("Service Test Loopback A", "MIDIU_DIAG_LOOPBACK_A_0_0"),
                  At("Korvanel III", "MIDIU_KSA_9447707571394916916_0_0")},
                 {At("Korvanel III", "MIDIU_KSA_9447707571394916916_0_0")},
                 nullptr,
                 std::string(kIn) + kOut,
                 {"midiInOpen(4)", "midiOutOpen(0)"}},
        // A path that names no loopback makes a device of a loopback's name.
        PathCase{"PathOutranksTheName",
                 {At("Default App Loopback (A)", "MIDIU_KS_99_0_0"), At("Korvanel III", "MIDIU_KS_1234_0_0")},
                 {At("Korvanel III", "MIDIU_KS_1234_0_0")},
                 nullptr,
                 kTooMany2,
                 {}},
        // Network endpoints and a MIDI 2.0 device's groups are ports like any other.
        PathCase{
            "NetworkEndpointCounts",
            {At("CNS (lnx_52) UMP 1", "MIDIU_NET2UDP_CNSLNX_0_0"), At("Korvanel III", "MIDIU_KS_1234_0_0")},
            {At("Korvanel III", "MIDIU_KS_1234_0_0")},
            nullptr,
            kTooMany2,
            {}},
        // Without a path the names decide, the basic loopback's too.
        PathCase{"BasicLoopbackByName",
                 {{"Default Basic App Loopback"}, {"Korvanel III"}},
                 {{"Default Basic App Loopback"}, {"Korvanel III"}},
                 nullptr,
                 std::string(kIn) + kOut,
                 {"midiInOpen(1)", "midiOutOpen(1)"}},
        // Off Windows the ports of one client share a path, their names differ.
        PathCase{"SameClientOffWindows",
                 {{"fluidsynth:out", 0, 0, "korvanel-layer#JACK#fluidsynth"},
                  {"Korvanel III:MIDI Out", 0, 0, "korvanel-layer#JACK#Korvanel III"}},
                 {{"fluidsynth:midi_00", 0, 0, "korvanel-layer#JACK#fluidsynth"},
                  {"Korvanel III:MIDI In", 0, 0, "korvanel-layer#JACK#Korvanel III"}},
                 "korvanel",
                 "MIDI IN DEVICE: Korvanel III:MIDI Out\r\nMIDI OUT DEVICE: Korvanel III:MIDI In\r\n",
                 {"midiInOpen(1)", "midiOutOpen(1)"}},
        PathCase{"SynthBeforeTheModuleOffWindows",
                 {{"Korvanel III:MIDI Out", 0, 0, "korvanel-layer#JACK#Korvanel III"}},
                 {{"fluidsynth:midi_00", 0, 0, "korvanel-layer#JACK#fluidsynth"},
                  {"Korvanel III:MIDI In", 0, 0, "korvanel-layer#JACK#Korvanel III"}},
                 nullptr,
                 "MIDI IN DEVICE: Korvanel III:MIDI Out\r\nMIDI OUT DEVICE: Korvanel III:MIDI In\r\n",
                 {"midiInOpen(0)", "midiOutOpen(1)"}},
        // --device: only the ports whose names hold the text, in any case.
        PathCase{"DeviceNamedAmongTwo",
                 {{"Korvanel III"}, {"Other Module"}},
                 {{"Other Module"}, {"Korvanel III"}},
                 "KORVANEL",
                 std::string(kIn) + kOut,
                 {"midiInOpen(0)", "midiOutOpen(1)"}},
        PathCase{"OnePortOfAnInterface",
                 {{"UM-2 1"}, {"UM-2 2"}},
                 {{"UM-2 1"}, {"UM-2 2"}},
                 "2 2",
                 "MIDI IN DEVICE: UM-2 2\r\nMIDI OUT DEVICE: UM-2 2\r\n",
                 {"midiInOpen(1)", "midiOutOpen(1)"}},
        PathCase{"DeviceNamedNowhere",
                 {{"Korvanel III"}},
                 {{"Korvanel III"}},
                 "Other",
                 "Error: Did not find the USB Audio device, please check!\n\n",
                 {}},
        PathCase{"DeviceNamedTwice",
                 {{"Korvanel III A"}, {"Korvanel III B"}},
                 {{"Korvanel III A"}},
                 "korvanel",
                 kTooMany2,
                 {}},
        // The named input's output must carry the name too; nothing else is tried.
        PathCase{"NamedOutputMissing",
                 {{"Korvanel III"}},
                 {{"Microsoft GS Wavetable Synth"}, {"OmniMIDI"}},
                 "Korvanel",
                 std::string(kIn) + kOutMissing,
                 {"midiInOpen(0)", "midiOutOpen(2)"}}),
    [](const testing::TestParamInfo<PathCase>& c) { return std::string(c.param.what); });

// The input's own output refused: no other output is tried in its place.
TEST_F(PortsTest, OwnOutputRefusedIsTheEnd) {
  // The module is output 1, with a usable stranger before it at 0 that must not be taken as a
  // substitute.
  fake::Script script = Devices({"Korvanel III"}, {"OmniMIDI", "Korvanel III"});
  script.outputs[1].openResult = MMSYSERR_ALLOCATED;
  UseFakeSystem(script);
  // True beforehand, so the false expected below must come from the stage.
  bool ok = true;
  // No output is named in the text: a port's name is printed once its open has succeeded, and this
  // one is refused.
  EXPECT_EQ(Capture(&ok), std::string(kIn) + kOutMissing);
  EXPECT_FALSE(ok);
  // Looks for the one attempt that must not be there. Any other call in the log is allowed.
  for (const auto& call : fake::CallsExceptSleeps()) EXPECT_NE(call, "midiOutOpen(0)");
}

TEST_F(PortsTest, PassedOverInputGivesItsBufferBackAndIsClosedBeforeTheNext) {
  UseFakeSystem(Devices({"Microsoft USB", "Korvanel III"}, {"Korvanel III"}));
  // Calls the input's own step, starting at device 0, and not the whole stage. So no turn is taken
  // and nothing is counted, and the log begins with the first device's name. 0 is its success; the
  // printed text is not of interest here.
  testsupport::PrintedBy([] { EXPECT_EQ(OpenMidiIn(0), 0); });

  const Calls calls = fake::CallsExceptSleeps();
  // The order in which a port is left matters. The reset makes the system give the queued buffer
  // back, after which its header can be released; a close with the buffer still queued would be
  // refused as still playing. Device 1 is not touched until handle 100 is closed. The new port has
  // handle 101, and the buffer is prepared again for it.
  const Calls expected = {"midiInGetDevCapsA(0)",
                          "midiInOpen(0)",
                          "midiInPrepareHeader(100)",
                          "midiInAddBuffer(100)",
                          "midiInStart(100)",
                          "midiInStop(100)",
                          "midiInReset(100)",
                          "midiInUnprepareHeader(100)",
                          "midiInClose(100)",
                          "midiInGetDevCapsA(1)",
                          "midiInOpen(1)",
                          "midiInPrepareHeader(101)",
                          "midiInAddBuffer(101)",
                          "midiInStart(101)"};
  EXPECT_EQ(calls, expected);
  // The buffer came back through the callback during the reset and was not
  // queued again on the port being left: it is queued once, on the new port.
  EXPECT_TRUE(fake::InputBufferQueued());
  // The flag was cleared with the first port and is set again for the second, so an ending from
  // here would close 101.
  EXPECT_EQ(g_ports.inputOpen.load(), 1);
}

// Lets the stage fail at three different points and then runs the ending. The stage does not close
// the input itself when a later step fails, so the close functions have to tell from their own
// state what is open.
TEST_F(PortsTest, FailuresLeaveOpenOnlyWhatTheEndingMustClose) {
  struct Case {
    const char* what;
    fake::Script script;
    const char* out;
    // What CloseMidiIn is to return after the failure: 1 if it had a port to close, 0 if none was
    // open.
    std::uint16_t inputClosed;
  };
  // Fails at the open itself, so no name is printed and no input is left to close.
  fake::Script inRefused = Devices({"Korvanel III"}, {"Korvanel III"});
  inRefused.inputs[0].openResult = MMSYSERR_ALLOCATED;
  // Opens but does not start: the name is already printed and the port is open, so the ending has
  // an input to close.
  fake::Script notStarted = Devices({"Korvanel III"}, {"Korvanel III"});
  notStarted.inputs[0].startResult = MMSYSERR_ERROR;
  // The input is open and running when the output is refused.
  fake::Script outRefused = Devices({"Korvanel III"}, {"Korvanel III"});
  outRefused.outputs[0].openResult = MMSYSERR_ALLOCATED;
  const Case cases[] = {
      {"input refused", inRefused, "Error: The MIDI In of device is missing!\n\n", 0},
      {"input not started", notStarted,
       "MIDI IN DEVICE: Korvanel III\r\nError: The MIDI In of device is missing!\n\n", 1},
      {"output refused", outRefused,
       "MIDI IN DEVICE: Korvanel III\r\nError: The MIDI Out of device is missing!\n\n", 1},
  };
  for (const Case& c : cases) {
    // Adds the case's description to a failure inside the loop, which would otherwise not show
    // which script was in use.
    SCOPED_TRACE(c.what);
    UseFakeSystem(c.script);
    // Set anew for each case, so that a false left by the one before cannot pass for this one's
    // result.
    bool ok = true;
    EXPECT_EQ(Capture(&ok), c.out);
    EXPECT_FALSE(ok);
    EXPECT_EQ(CloseMidiIn(), c.inputClosed);
    // In none of the three cases was an output opened, so there is nothing to close.
    EXPECT_EQ(CloseMidiOut(), 0);
    // Holds on both ways here: where the open was refused no buffer was queued, and in the other
    // cases the close has fetched it back.
    EXPECT_FALSE(fake::InputBufferQueued());
  }
}

TEST_F(PortsTest, CloseStopsResetsReleasesThenClosesAndOnlyOnce) {
  UseFakeSystem(Devices({"Korvanel III"}, {"Korvanel III"}));
  bool ok = false;
  Capture(&ok);
  // Fatal, because without two open ports the log of the close below would mean nothing.
  ASSERT_TRUE(ok);
  // Marks where the calls of the opening end, so that the comparison covers the closing alone.
  const std::size_t before = fake::CallsExceptSleeps().size();
  EXPECT_EQ(CloseMidiIn(), 1);
  EXPECT_EQ(CloseMidiOut(), 1);
  const Calls all = fake::CallsExceptSleeps();
  const Calls closing(all.begin() + static_cast<long>(before), all.end());
  // Stop ends the input, reset returns the buffer, and the header is released before the handle it
  // was prepared for is closed. The output has no buffer queued, so one call is enough for it.
  const Calls expected = {"midiInStop(100)", "midiInReset(100)", "midiInUnprepareHeader(100)",
                          "midiInClose(100)", "midiOutClose(101)"};
  EXPECT_EQ(closing, expected);
  EXPECT_EQ(g_ports.inputOpen.load(), 0);
  // The close was not refused: no buffer was left in the port's hands.
  EXPECT_FALSE(fake::InputBufferQueued());

  // A second close must be harmless, as an ending may be reached more than once. It returns 0 and
  // makes no call at all, which is why the full log with its sleeps is measured here.
  const std::size_t after = fake::Calls().size();
  EXPECT_EQ(CloseMidiIn(), 0);
  EXPECT_EQ(CloseMidiOut(), 0);
  EXPECT_EQ(fake::Calls().size(), after);
}

// The capability field has room for 32 characters with the closing zero, so of a name of 40
// letters 31 arrive and are printed. The output's name is short and stays whole.
TEST_F(PortsTest, LongNamesAreCutToTheCapabilityField) {
  UseFakeSystem(Devices({std::string(40, 'K')}, {"Korvanel III"}));
  bool ok = false;
  EXPECT_EQ(Capture(&ok), "MIDI IN DEVICE: " + std::string(31, 'K') + "\r\n" + kOut);
}

}  // namespace

// The MIDI layer's own rules, without a MIDI system: which ports count as
// devices and under what name, and how incoming bytes become messages.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/rtmidi/incoming_sysex.h"
#include "platform/rtmidi/midi_system.h"

namespace {

using midi_layer::ListedAsDevice;
using midi_layer::MidiSystem;

struct ListingCase {
  MidiSystem system;
  std::string rtmidiName;
  bool listed;
  std::string shown;
};

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.rtmidiName; }

class DeviceListing : public testing::TestWithParam<ListingCase> {};

TEST_P(DeviceListing, LeavesOutSystemAndOwnPortsAndShowsThePortName) {
  const ListingCase& c = GetParam();
  std::string shown = "unchanged";
  EXPECT_EQ(ListedAsDevice(c.system, c.rtmidiName, shown), c.listed) << c.rtmidiName;
  if (c.listed) {
    EXPECT_EQ(shown, c.shown);
    EXPECT_LE(shown.size(), midi_layer::kMaxShownName);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, DeviceListing,
    testing::Values(
        // ALSA: RtMidi names ports "client:port C:P".
        ListingCase{MidiSystem::AlsaSequencer, "Korvanel III:Korvanel III MIDI 1 20:0", true, "Korvanel III MIDI 1"},
        ListingCase{MidiSystem::AlsaSequencer, "System:Timer 0:0", false, ""},
        ListingCase{MidiSystem::AlsaSequencer, "System:Announce 0:1", false, ""},
        ListingCase{MidiSystem::AlsaSequencer, "Midi Through:Midi Through Port-0 14:0", false, ""},
        ListingCase{MidiSystem::AlsaSequencer, "PipeWire-System:input 128:0", false, ""},
        ListingCase{MidiSystem::AlsaSequencer, "pipewire-RT-Event:input 129:0", false, ""},
        ListingCase{MidiSystem::AlsaSequencer, "korvanel-update:in 130:0", false, ""},
        // A client whose number is 0 only in its name is still a device.
        ListingCase{MidiSystem::AlsaSequencer, "Synth 0:Port 24:0", true, "Port"},
        // JACK: "client:port"; a second client of one name becomes "name-01".
        ListingCase{MidiSystem::Jack, "Korvanel III:Korvanel III", true, "Korvanel III"},
        ListingCase{MidiSystem::Jack, "Korvanel III-01:Korvanel III", true, "Korvanel III"},
        ListingCase{MidiSystem::Jack, "korvanel-update:in", false, ""},
        ListingCase{MidiSystem::Jack, "korvanel-update-02:out", false, ""},
        ListingCase{MidiSystem::Jack, "korvanel-updater:out", true, "out"},
        ListingCase{MidiSystem::Jack, "a2j:Midi Through [14] (capture): Midi Through Port-0", false, ""},
        ListingCase{MidiSystem::Jack, "Midi-Bridge:Midi-Through 14:(capture_0) Midi Through Port-0", false, ""},
        ListingCase{MidiSystem::Jack, "Midi-Bridge:Korvanel III 20:(capture_0) Korvanel III MIDI 1", true,
                    "Korvanel III 20:(capture_0) Kor"},
        // szPname holds 31 characters; a name is never cut inside a UTF-8 character.
        ListingCase{MidiSystem::CoreMidi, "A name that runs well past thirty-one characters", true,
                    "A name that runs well past thir"},
        ListingCase{MidiSystem::CoreMidi, std::string(30, 'x') + "\xC3\xA9" + "tail", true, std::string(30, 'x')},
        ListingCase{MidiSystem::None, "Korvanel III", false, ""}));

using midi_layer::IncomingSysEx;
using Bytes = std::vector<unsigned char>;

IncomingSysEx Whole(Bytes bytes) { return {std::move(bytes), true}; }
IncomingSysEx Cut(Bytes bytes) { return {std::move(bytes), false}; }

struct SplitCase {
  std::string name;
  Bytes in;
  std::vector<IncomingSysEx> out;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class IncomingSysExRule : public testing::TestWithParam<SplitCase> {};

// A message without its 0xF7 is handed back as an error, so it is marked here.
TEST_P(IncomingSysExRule, CutsIntoDeliveredMessages) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(midi_layer::SysExMessagesIn(c.in.data(), c.in.size()), c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, IncomingSysExRule,
    testing::Values(
        SplitCase{"Reply", {0xF0, 0x1A, 0xF7}, {Whole({0xF0, 0x1A, 0xF7})}},
        SplitCase{"EndsWithoutF7", {0xF0, 0x33}, {Cut({0xF0, 0x33})}},
        // RtMidi joins a lone F0 (the device's 1-byte fault) to the message after it.
        SplitCase{"LoneStartThenReply", {0xF0, 0xF0, 0x1A, 0xF7}, {Cut({0xF0}), Whole({0xF0, 0x1A, 0xF7})}},
        SplitCase{"CutByNextStart", {0xF0, 0x20, 0x21, 0xF0, 0x1A, 0xF7}, {Cut({0xF0, 0x20, 0x21}), Whole({0xF0, 0x1A, 0xF7})}},
        SplitCase{"RealTimeInside", {0xF0, 0x20, 0xF8, 0x21, 0xF7}, {Whole({0xF0, 0x20, 0x21, 0xF7})}},
        SplitCase{"CutByStatus", {0xF0, 0x20, 0x90, 0x40, 0x7F}, {Cut({0xF0, 0x20})}},
        SplitCase{"CutByStatusThenReply", {0xF0, 0x20, 0xF1, 0x00, 0xF0, 0x1A, 0xF7},
                  {Cut({0xF0, 0x20}), Whole({0xF0, 0x1A, 0xF7})}},
        SplitCase{"NoteAlone", {0x90, 0x40, 0x7F}, {}},
        SplitCase{"StrayEnd", {0xF7, 0xF0, 0x1A, 0xF7}, {Whole({0xF0, 0x1A, 0xF7})}}),
    [](const testing::TestParamInfo<SplitCase>& c) { return c.param.name; });

}  // namespace

// The MIDI layer's own rules, without a MIDI system: which ports count as
// devices and under what name, and how incoming bytes become messages.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/alsa/alsa_sequencer.h"
#include "platform/jack/jack_client.h"
#include "platform/midi_common/incoming_sysex.h"
#include "platform/midi_common/port_lists.h"
#include "platform/system_backend/other_senders.h"

namespace {

using midi_layer::ListedAsDevice;
using midi_layer::MidiSystem;

// One port name as RtMidi gives it and the verdict expected for it; shown is compared only when
// listed is true, so refused names leave it empty.
struct ListingCase {
  MidiSystem system;
  std::string rtmidiName;
  bool listed;
  std::string shown;
};

// GoogleTest finds this overload through the type's namespace and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.rtmidiName; }

class DeviceListing : public testing::TestWithParam<ListingCase> {};

TEST_P(DeviceListing, LeavesOutSystemAndOwnPortsAndShowsTheFullName) {
  const ListingCase& c = GetParam();
  // A starting value that no case expects, so a listed port whose shown name was never written
  // fails the comparison below.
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
        // JACK: "client:port", which names the device; a second client of
        // one name becomes "name-01".
        ListingCase{MidiSystem::Jack, "Korvanel III:MIDI Out", true, "Korvanel III:MIDI Out"},
        ListingCase{MidiSystem::Jack, "Korvanel III-01:MIDI Out", true, "Korvanel III-01:MIDI Out"},
        // Another program's control characters never reach the console.
        ListingCase{MidiSystem::Jack, "ev\x1b[2K\rDone:o\x7f", true, "ev?[2K?Done:o?"},
        ListingCase{MidiSystem::Jack, "korvanel-update:in", false, ""},
        ListingCase{MidiSystem::Jack, "korvanel-update-02:out", false, ""},
        ListingCase{MidiSystem::Jack, "korvanel-updater:out", true, "korvanel-updater:out"},
        ListingCase{MidiSystem::Jack, "a2j:Midi Through [14] (capture): Midi Through Port-0", false, ""},
        ListingCase{MidiSystem::Jack, "Midi-Bridge:Midi-Through 14:(capture_0) Midi Through Port-0", false,
                    ""},
        ListingCase{MidiSystem::Jack, "Midi-Bridge:Korvanel III 20:(capture_0) Korvanel III MIDI 1", true,
                    "Midi-Bridge:Korvanel III 20:(ca"},
        // szPname holds 31 characters; a name is never cut inside a UTF-8 character.
        ListingCase{MidiSystem::CoreMidi, "A name that runs well past thirty-one characters", true,
                    "A name that runs well past thir"},
        ListingCase{MidiSystem::CoreMidi, std::string(30, 'x') + "\xC3\xA9" + "tail", true,
                    std::string(30, 'x')},
        ListingCase{MidiSystem::None, "Korvanel III", false, ""}));

// JACK with the graph's records: a hardware port (JACK's ALSA bridge names
// it system:midi_capture_N) is shown by the alias that names the device.
using midi_layer::JackPort;

// The port record holds the port's name, whether it is a hardware port, and its aliases in order.
struct JackCase {
  std::string name;
  JackPort port;
  bool listed;
  std::string shown;
};

void PrintTo(const JackCase& c, std::ostream* os) { *os << c.name; }

class JackListing : public testing::TestWithParam<JackCase> {};

TEST_P(JackListing, ShowsAHardwarePortByItsAlias) {
  const JackCase& c = GetParam();
  std::string shown = "unchanged";
  EXPECT_EQ(midi_layer::ListedOnJack(c.port, shown), c.listed);
  if (c.listed) {
    EXPECT_EQ(shown, c.shown);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ports, JackListing,
    testing::Values(
        JackCase{"BridgedByJack",
                 {"system:midi_capture_1",
                  true,
                  {"alsa_pcm:Korvanel-III/midi_capture_1", "Korvanel-III:midi/capture_1"}},
                 true,
                 "Korvanel-III:midi/capture_1"},
        JackCase{"OneAlias",
                 {"system:midi_playback_2", true, {"Korvanel III MIDI 1"}},
                 true,
                 "Korvanel III MIDI 1"},
        JackCase{"HardwareWithoutAlias", {"system:midi_capture_3", true, {}}, true, "system:midi_capture_3"},
        // A program's port keeps its own name, whatever alias it was given.
        JackCase{
            "ProgramWithAlias", {"Korvanel III:MIDI Out", false, {"synth"}}, true, "Korvanel III:MIDI Out"},
        JackCase{"ThroughByItsAlias",
                 {"system:midi_capture_1",
                  true,
                  {"alsa_pcm:Midi-Through/midi_capture_1", "Midi-Through:midi/capture_1"}},
                 false,
                 ""},
        JackCase{"LongAlias",
                 {"system:midi_capture_4", true, {std::string(30, 'k') + "Ã©"}},
                 true,
                 std::string(30, 'k')},
        JackCase{"Ours", {"korvanel-update-77:in", false, {}}, false, ""}),
    [](const testing::TestParamInfo<JackCase>& c) { return c.param.name; });

// A millisecond of frames between messages on the wire, never less.
// The other senders' names fill the message's placeholder: whole names only,
// and "..." where the rest would not fit.
TEST(OtherSenders, NamesAreJoinedAndCutAtANamesEdge) {
  char text[24];
  midi_layer::JoinNames({"seq24"}, text, sizeof text);
  EXPECT_STREQ(text, "seq24");
  midi_layer::JoinNames({"seq24", "a2j", "Hydrogen"}, text, sizeof text);
  EXPECT_STREQ(text, "seq24, a2j, Hydrogen");
  midi_layer::JoinNames({"seq24", "a2j", "Hydrogen", "Ardour"}, text, sizeof text);
  EXPECT_STREQ(text, "seq24, a2j, ...");
  midi_layer::JoinNames({"\r\x1b[2KTarget"}, text, sizeof text);
  EXPECT_STREQ(text, "??[2KTarget");
  midi_layer::JoinNames({std::string(40, 'x')}, text, sizeof text);
  EXPECT_STREQ(text, "...");
  EXPECT_LT(std::string(text).size(), sizeof text);
}

// A millisecond of frames between messages on the wire, never less.
TEST(JackSpacing, IsAMillisecondOfFramesRoundedUp) {
  EXPECT_EQ(midi_layer::FramesPerMillisecond(48000), 48u);
  // 44100 / 1000 is 44.1; 44 frames would last just under a millisecond, so the result is 45.
  // Rates that divide evenly, such as 48000, must not gain a frame.
  EXPECT_EQ(midi_layer::FramesPerMillisecond(44100), 45u);
  EXPECT_EQ(midi_layer::FramesPerMillisecond(96000), 96u);
  EXPECT_EQ(midi_layer::FramesPerMillisecond(22050), 23u);
}

// The output's next frame follows the server's clock: a message due within
// a gap of the cycle's start waits for its frame; one due further ahead (a
// clock that jumped back) or already past goes at the cycle's start.
TEST(JackSpacing, TheNextFrameFollowsAClockThatJumps) {
  using midi_layer::FirstFrameForNext;
  EXPECT_EQ(FirstFrameForNext(1030, 1000, 48), 1030u);
  EXPECT_EQ(FirstFrameForNext(1048, 1000, 48), 1048u);
  EXPECT_EQ(FirstFrameForNext(900, 1000, 48), 1000u);
  EXPECT_EQ(FirstFrameForNext(5'000'000, 1000, 48), 1000u) << "the clock jumped back";
  EXPECT_EQ(FirstFrameForNext(20, 0xFFFFFFF0u, 48), 20u) << "across the counter's wrap";
  EXPECT_EQ(FirstFrameForNext(0xFFFFFFF0u, 20, 48), 20u);
}

// Three cycles of the server's and two milliseconds, in 1 ms polls rounded up.
TEST(JackSpacing, TheRoundTripGrowsWithTheCycle) {
  EXPECT_EQ(midi_layer::RoundTripPolls(64, 48000), 6u);
  EXPECT_EQ(midi_layer::RoundTripPolls(1024, 48000), 66u);
  EXPECT_EQ(midi_layer::RoundTripPolls(8192, 48000), 514u);
  EXPECT_EQ(midi_layer::RoundTripPolls(1024, 44100), 72u);
  EXPECT_EQ(midi_layer::RoundTripPolls(1024, 0), 0u);
}

// ALSA: the sequencer's own records of a port decide, as the kernel and
// alsa-lib give them.
using midi_layer::AlsaClientType;
using midi_layer::AlsaPort;
using midi_layer::Direction;

// Each direction needs both of its bits: the plain one for the access itself and the Subs one that
// lets other clients subscribe. The NoSubscription case below has only the plain bits and is
// listed in neither direction.
constexpr unsigned kReadable = midi_layer::kAlsaCapRead | midi_layer::kAlsaCapSubsRead;
constexpr unsigned kWritable = midi_layer::kAlsaCapWrite | midi_layer::kAlsaCapSubsWrite;
constexpr unsigned kBothWays = kReadable | kWritable;
constexpr unsigned kMidi = midi_layer::kAlsaTypeMidiGeneric;

AlsaPort Kernel(int client, std::string clientName, int port, std::string portName,
                unsigned capability = kBothWays, unsigned type = kMidi) {
  return {client, std::move(clientName), AlsaClientType::Kernel, port, std::move(portName), capability, type};
}

AlsaPort User(int client, std::string clientName, int port, std::string portName,
              unsigned capability = kBothWays, unsigned type = kMidi | midi_layer::kAlsaTypeApplication) {
  return {client, std::move(clientName), AlsaClientType::User, port, std::move(portName), capability, type};
}

struct AlsaCase {
  std::string name;
  AlsaPort port;
  bool source;       // listed as an input device
  bool destination;  // listed as an output device
};

void PrintTo(const AlsaCase& c, std::ostream* os) { *os << c.name; }

class AlsaPortRule : public testing::TestWithParam<AlsaCase> {};

// The same record is asked about in both directions, since a port may be a source, a destination,
// both or neither.
TEST_P(AlsaPortRule, ListsOnlyOthersMidiPortsOpenToSubscription) {
  const AlsaCase& c = GetParam();
  EXPECT_EQ(midi_layer::ListedOnAlsa(c.port, Direction::Sources), c.source);
  EXPECT_EQ(midi_layer::ListedOnAlsa(c.port, Direction::Destinations), c.destination);
}

INSTANTIATE_TEST_SUITE_P(
    Records, AlsaPortRule,
    testing::Values(
        AlsaCase{"Device", Kernel(20, "Korvanel III", 0, "Korvanel III MIDI 1"), true, true},
        AlsaCase{"SoftwareSynth",
                 User(128, "FLUID Synth", 0, "Synth input port", kWritable, midi_layer::kAlsaTypeSynth),
                 false, true},
        // Client 0 is System, whatever its ports say of themselves.
        AlsaCase{"SystemAnnounce", Kernel(0, "System", 1, "Announce", kReadable), false, false},
        AlsaCase{"SystemTimer", Kernel(0, "System", 0, "Timer"), false, false},
        AlsaCase{"MidiThrough", Kernel(14, "Midi Through", 0, "Midi Through Port-0"), false, false},
        AlsaCase{"KernelClientNamedLikeMidiThrough", Kernel(24, "Midi Through Box", 0, "Port 1"), true, true},
        AlsaCase{"UserClientCalledMidiThrough", User(129, "Midi Through", 0, "out"), true, true},
        AlsaCase{"PipeWireSystem", User(130, "PipeWire-System", 0, "input"), false, false},
        AlsaCase{"PipeWireRtEvent", User(131, "pipewire-RT-Event", 0, "input"), false, false},
        AlsaCase{"OwnClient", User(132, "korvanel-update", 0, "in"), false, false},
        AlsaCase{"OwnClientNumbered", User(133, "korvanel-update-2", 0, "out"), false, false},
        AlsaCase{"OtherClientOfALongerName", User(134, "korvanel-updater", 0, "out"), true, true},
        // Readable, or writable, without subscription is no way in or out.
        AlsaCase{"NoSubscription",
                 Kernel(20, "Korvanel III", 0, "P", midi_layer::kAlsaCapRead | midi_layer::kAlsaCapWrite),
                 false, false},
        AlsaCase{"ReadOnly", Kernel(20, "Korvanel III", 0, "P", kReadable), true, false},
        AlsaCase{"NoExport", Kernel(20, "Korvanel III", 0, "P", kBothWays | midi_layer::kAlsaCapNoExport),
                 false, false},
        AlsaCase{"NotAMidiPort", Kernel(20, "Korvanel III", 0, "P", kBothWays, 0), false, false}),
    [](const testing::TestParamInfo<AlsaCase>& c) { return c.param.name; });

// RtMidi's ALSA names end in "C:P"; those numbers, not the text before them,
// find the record.
TEST(AlsaDevices, MatchRtMidiPortsToRecordsByNumberAndShowThePortName) {
  // Longer than the limit for shown names, so the cut can be seen in the name while the id keeps
  // all 40 letters.
  const std::string longName(40, 'n');
  const std::vector<AlsaPort> ports = {
      Kernel(0, "System", 0, "Timer"),
      Kernel(14, "Midi Through", 0, "Midi Through Port-0"),
      Kernel(20, "Korvanel III", 0, "Korvanel III MIDI 1"),
      Kernel(24, "Synth 0", 0, "Port"),
      Kernel(24, "Synth 0", 1, "Out 3:1"),
      Kernel(25, "Box", 0, ""),
      Kernel(26, "Long", 0, longName),
      Kernel(27, "Writer", 0, "in", kWritable),
  };
  // The last pair of numbers counts: "Synth 0:Out 3:1 24:1" is port 1 of client 24, not port 1 of
  // client 3. In "20:0x" the trailing letter spoils the address, although a record 20:0 exists.
  const std::vector<std::string> names = {
      "System:Timer 0:0",
      "Midi Through:Midi Through Port-0 14:0",
      "Korvanel III:Korvanel III MIDI 1 20:0",
      "Synth 0:Port 24:0",
      "Synth 0:Out 3:1 24:1",
      "Box: 25:0",
      "Long:" + longName + " 26:0",
      "Writer:in 27:0",
      "Gone:since the read 40:0",
      "no address",
      "Odd:port 20:0x",
  };
  // In the order of the names given. The id is the full RtMidi name and the second field what is
  // shown; a port with an empty name is shown by its client's name, as Box is. Left out are the
  // system and through ports, the write-only port, the one with no record and the two without a
  // usable address.
  const std::vector<midi_layer::Endpoint> expected = {
      {"Korvanel III:Korvanel III MIDI 1 20:0", "Korvanel III MIDI 1"},
      {"Synth 0:Port 24:0", "Port"},
      {"Synth 0:Out 3:1 24:1", "Out 3:1"},
      {"Box: 25:0", "Box"},
      {"Long:" + longName + " 26:0", std::string(midi_layer::kMaxShownName, 'n')},
  };
  EXPECT_EQ(midi_layer::AlsaDevices(Direction::Sources, names, ports), expected);
}

using midi_layer::IncomingSysEx;
using Bytes = std::vector<unsigned char>;

// The flag tells whether the message ended with its 0xF7; Whole sets it and Cut clears it, and
// both keep the bytes as given.
IncomingSysEx Whole(Bytes bytes) { return {std::move(bytes), true}; }
IncomingSysEx Cut(Bytes bytes) { return {std::move(bytes), false}; }

// The bytes of one incoming RtMidi message and the System Exclusive messages expected from it, in
// order; an empty list means nothing is delivered.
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
        SplitCase{"CutByNextStart",
                  {0xF0, 0x20, 0x21, 0xF0, 0x1A, 0xF7},
                  {Cut({0xF0, 0x20, 0x21}), Whole({0xF0, 0x1A, 0xF7})}},
        SplitCase{"RealTimeInside", {0xF0, 0x20, 0xF8, 0x21, 0xF7}, {Whole({0xF0, 0x20, 0x21, 0xF7})}},
        SplitCase{"CutByStatus", {0xF0, 0x20, 0x90, 0x40, 0x7F}, {Cut({0xF0, 0x20})}},
        SplitCase{"CutByStatusThenReply",
                  {0xF0, 0x20, 0xF1, 0x00, 0xF0, 0x1A, 0xF7},
                  {Cut({0xF0, 0x20}), Whole({0xF0, 0x1A, 0xF7})}},
        SplitCase{"NoteAlone", {0x90, 0x40, 0x7F}, {}},
        SplitCase{"StrayEnd", {0xF7, 0xF0, 0x1A, 0xF7}, {Whole({0xF0, 0x1A, 0xF7})}}),
    [](const testing::TestParamInfo<SplitCase>& c) { return c.param.name; });

// JACK hands over events, and an event is a run of bytes like any other: a
// message may span several, several may share one, and a real-time byte may
// stand anywhere. Each message is noted with the event that let it out.
struct JoinCase {
  std::string name;
  std::vector<Bytes> events;
  std::vector<std::pair<std::size_t, Bytes>> out;  // (index of the event, message)
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class JoiningEvents : public testing::TestWithParam<JoinCase> {};

TEST_P(JoiningEvents, GivesEachMessageAsSoonAsItsEventEndsIt) {
  const JoinCase& c = GetParam();
  midi_layer::EventJoiner joiner;
  std::vector<std::pair<std::size_t, Bytes>> out;
  for (std::size_t i = 0; i < c.events.size(); ++i) {
    joiner.Add(c.events[i].data(), c.events[i].size(), [&](const unsigned char* bytes, std::size_t length) {
      out.emplace_back(i, Bytes(bytes, bytes + length));
    });
  }
  EXPECT_EQ(out, c.out);
}

const Bytes kReply = {0xF0, 0x1A, 0xF7};

INSTANTIATE_TEST_SUITE_P(
    Events, JoiningEvents,
    testing::Values(
        JoinCase{"WholeInOne", {kReply}, {{0, kReply}}},
        JoinCase{"SpreadOverThree",
                 {{0xF0, 0x30, 0x31}, {0x32}, {0x33, 0xF7}},
                 {{2, {0xF0, 0x30, 0x31, 0x32, 0x33, 0xF7}}}},
        // A bridge that cuts just before the end byte.
        JoinCase{"EndByteAlone",
                 {{0xF0, 0x1A}, {0xF7}, {0xF0}, {0x20}, {0xF7}},
                 {{1, kReply}, {4, {0xF0, 0x20, 0xF7}}}},
        // Real-time bytes wherever a bridge put them, the message around them untouched.
        JoinCase{"RealTimeAfterTheEnd",
                 {{0xF0, 0x1A, 0xF7, 0xFE}, {0xF0, 0x20, 0xF7, 0xF8}},
                 {{0, kReply}, {1, {0xF0, 0x20, 0xF7}}}},
        JoinCase{"RealTimeBeforeTheStart", {{0xFE, 0xF0, 0x1A, 0xF7}}, {{0, kReply}}},
        JoinCase{"RealTimeInside", {{0xF0, 0xF8, 0x1A, 0xFE, 0xF7}}, {{0, kReply}}},
        JoinCase{"RealTimeEventBetweenParts",
                 {{0xF0, 0x30}, {0xF8}, {0x31, 0xF7}},
                 {{2, {0xF0, 0x30, 0x31, 0xF7}}}},
        JoinCase{"TwoInOne", {{0xF0, 0x20, 0xF7, 0xF0, 0x1A, 0xF7}}, {{0, {0xF0, 0x20, 0xF7}}, {0, kReply}}},
        // Only the unfinished tail waits for the next event.
        JoinCase{"WholeThenTheStartOfTheNext",
                 {{0xF0, 0x1A, 0xF7, 0xF0, 0x30}, {0x31, 0xF7}},
                 {{0, kReply}, {1, {0xF0, 0x30, 0x31, 0xF7}}}},
        JoinCase{"TailOfOneThenAWholeOne",
                 {{0xF0, 0x30}, {0x31, 0xF7, 0xF0, 0x1A, 0xF7}},
                 {{1, {0xF0, 0x30, 0x31, 0xF7}}, {1, kReply}}},
        // The device's 1-byte fault: the lone start goes out, cut short, once the reply begins.
        JoinCase{"LoneStartThenReply", {{0xF0}, kReply}, {{1, {0xF0}}, {1, kReply}}},
        JoinCase{"ReplyAndALoneStartInOne",
                 {{0xF0, 0x1A, 0xF7, 0xF0}, {0xF0, 0x20, 0xF7, 0xF0}},
                 {{0, kReply}, {1, {0xF0}}, {1, {0xF0, 0x20, 0xF7}}}},
        JoinCase{"NoteCutsItShort", {{0xF0, 0x30}, {0x90, 0x40, 0x7F}}, {{1, {0xF0, 0x30}}}},
        JoinCase{"NoteInsideTheSameEvent",
                 {{0xF0, 0x30, 0x90, 0x40, 0x7F, 0xF0, 0x1A, 0xF7}},
                 {{0, {0xF0, 0x30}}, {0, kReply}}},
        JoinCase{"OthersAreNotDelivered", {{0x90, 0x40, 0x7F}, {0xFE}, {0xC0, 0x05}, {0xF7}}, {}},
        JoinCase{"Unended", {{0xF0, 0x30}}, {}},
        JoinCase{"HeldTooLong",
                 {{0xF0}, Bytes(midi_layer::EventJoiner::kMostHeld - 1, 0x30), {0x31, 0xF7}, kReply},
                 {{1,
                   [] {
                     Bytes cut(midi_layer::EventJoiner::kMostHeld, 0x30);
                     cut[0] = 0xF0;
                     return cut;
                   }()},
                  {3, kReply}}}),
    [](const testing::TestParamInfo<JoinCase>& c) { return c.param.name; });

}  // namespace

namespace midi_layer {
void PrintTo(const Endpoint& endpoint, std::ostream* os) {
  *os << endpoint.id << " shown as " << endpoint.name;
}
}  // namespace midi_layer

// The MIDI system behind the layer, and its device lists as the updater sees
// them. Shared by the layer and by the substitute device program, so both end
// up on the same system and by the same rule.
#pragma once

#include <RtMidi.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace midi_layer {

enum class MidiSystem { None, AlsaSequencer, Jack, CoreMidi };

// The ALSA sequencer when it can be opened, otherwise a running JACK server
// (never one started for us), otherwise CoreMIDI where it exists, otherwise
// none. Chosen on first use and kept for the life of the process.
MidiSystem ActiveSystem();
RtMidi::Api RtMidiApiOf(MidiSystem system);
const char* SystemName(MidiSystem system);

// ALSA, libjack and RtMidi write to stderr on their own; this process's
// output stays its own. Called by ActiveSystem() before anything is opened.
void QuietMidiLibraries();

// Clients of this name, or of this name and "-" and more, are the
// updater's own and never listed as devices.
inline constexpr char kOwnClientName[] = "korvanel-update";

// The name the layer's clients go by: on JACK with this process's number
// added. libjack names a client's socket by the client's name alone, so two
// clients of one name opening at once on two servers take each other's
// socket (as parallel tests with a server each would).
std::string OwnClientName();

// szPname holds 31 characters and its zero.
inline constexpr std::size_t kMaxShownName = 31;

enum class Direction {
  Sources,       // ports the updater can read from: its input devices
  Destinations,  // ports it can write to: its output devices
};

struct Endpoint {
  std::string id;    // the port as RtMidi names it, to find it again
  std::string name;  // as shown in szPname, at most 31 characters
};

// Whether RtMidi's name of a port stands for a device the updater may use,
// and the name to show for it. Leaves out the system's own ports and ours.
bool ListedAsDevice(MidiSystem system, const std::string& rtmidiName, std::string& shownName);

// The devices of one direction on the active system, in RtMidi's order.
std::vector<Endpoint> ListEndpoints(Direction direction);

// The device lists as last counted, so that an index keeps its meaning from
// the count to the open. Counting reads the system afresh; reading one entry
// counts first only when that direction was never counted.
std::size_t CountDevices(Direction direction);
bool CountedDevice(Direction direction, std::size_t index, Endpoint& endpoint);

// Runs job on a thread of its own and waits for it at most limit; true when
// it finished in time. A hung JACK server never answers libjack's calls, so
// whatever may reach the server goes through here. A job left behind runs on
// alone: all it uses must be its own (captured by value, shared or leaked).
bool RunWithin(std::chrono::milliseconds limit, std::function<void()> job);
inline constexpr std::chrono::milliseconds kOpenLimit{5000};
inline constexpr std::chrono::milliseconds kCloseLimit{3000};
// An open of a port: a client, its port, and the wait for its connection.
inline constexpr std::chrono::milliseconds kPortOpenLimit{10000};

// Destroys an RtMidi object (closing its ports and its client) within
// kCloseLimit; past it the object is left to the thread that closes it, and
// the result is false: RtMidi may still call back with its user data.
bool CloseWithin(std::unique_ptr<RtMidiIn> port);
bool CloseWithin(std::unique_ptr<RtMidiOut> port);

// Closing everything at once, as an interrupt does before the process ends,
// while the main thread is held still. Every RtMidi object that MakeMidiIn
// and MakeMidiOut hand out counts as live until CloseWithin takes it.
//
// Waits, at most limit, until no job of RunWithin is running: no open or
// close is then half done. False when one still runs after limit.
bool WaitForJobsToEnd(std::chrono::milliseconds limit);
// Destroys every live RtMidi object, each within kCloseLimit; whoever held
// one never uses it again (the process is about to end).
void CloseEveryRtMidi();

// The port number of id in the object's current list; false when it is gone.
bool FindPortNumber(RtMidi& rtmidi, const std::string& id, unsigned& number);

// RtMidi objects on the active system that neither print nor throw from here
// on (errors go to the callback given); null when none can be made.
std::unique_ptr<RtMidiIn> MakeMidiIn(const std::string& clientName, RtMidiErrorCallback onError,
                                     void* userData);
std::unique_ptr<RtMidiOut> MakeMidiOut(const std::string& clientName, RtMidiErrorCallback onError,
                                       void* userData);

}  // namespace midi_layer

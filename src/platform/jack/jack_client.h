// JACK through libjack itself, where RtMidi is not enough: the process's
// clients, which find out whether a server runs, read the graph for the
// device lists and carry the layer's input and output port. The input and
// the output are clients of their own: against a device that is one client
// with both ports (a bridge), one client of ours with both would close a
// loop, which JACK breaks by running one of its edges a cycle late. Their
// process cycles (jack_cycles.h) keep the protocol's pause between messages
// on the wire, in frames. Where JACK is not built in, every answer is
// "no JACK".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/midi_common/port_lists.h"

namespace midi_layer {

// The input's client is called OwnClientName(MidiSystem::Jack), the output's
// that + kJackOutputClientSuffix; their ports "in" and "out".
inline constexpr char kJackOutputClientSuffix[] = "-out";

// What the JACK backend answers where a call can fail.
enum class JackError {
  None,
  Busy,      // the port is held by another input or output of ours
  NoDevice,  // no client, no server, or the other port is gone
  NoRoom,    // the queue to the process cycles did not drain within its bound
  TooLong,   // a message longer than the queue holds
};

// Opens the process's clients without starting a server (libjack picks the
// server by its own JACK_DEFAULT_SERVER): their callbacks set before each is
// activated, their ports registered once it is active (a program connecting
// itself to a port of a client not yet active can hold that activation up).
// True once both are active and have their ports. The choice of the MIDI
// system calls it, once.
bool OpenJackClient();

// Closes the clients within kCloseLimit, as an interrupt, the exit or a
// vanishing device does; none is opened after, and their ports are gone.
void CloseJackClient();

// libjack prints its own errors and news; from here on it does not.
void QuietJack();

// Runs attempt until it succeeds, at most a few times with a short pause
// before each retry; false when none did. With several JACK servers running
// at once (libjack 1.9.21) an open of a client now and then fails on its own,
// and the next one works.
bool WithJackOpenRetries(const std::function<bool()>& attempt);

// A port as the graph describes it.
struct JackPort {
  std::string name;  // "client:port"
  bool physical = false;
  std::vector<std::string> aliases;
};

// Whether the port is a device the updater may use (not the system's Midi
// Through, not one of ours), and the name it is shown by: a hardware port's
// last alias, which names the device where its own name is the backend's
// (system:midi_capture_1), or else its full name, client and port; cut to
// what szPname holds.
bool ListedOnJack(const JackPort& port, std::string& shown);

// The devices of one direction, straight from the graph.
std::vector<Endpoint> ListJackEndpoints(Direction direction);

// The frames between two messages on the wire: one millisecond, rounded up.
unsigned FramesPerMillisecond(unsigned sampleRate);

// Where a cycle that begins at frame start may place the next message, due
// at frame due (a gap of frames after the one before): no earlier than due.
// At a cycle's start a message is due less than a gap ahead; a frame further
// ahead belongs to a clock that has since jumped back (a driver switch), and
// one already past to cycles that sent nothing: either way this cycle's
// clock decides, and the message goes at its start.
std::uint32_t FirstFrameForNext(std::uint32_t due, std::uint32_t start, std::uint32_t gap);

// The 1 ms polls that a message's round trip through the graph adds to the
// device's own time at a cycle of period frames: a few cycles and the
// threads on either side.
unsigned RoundTripPolls(unsigned period, unsigned sampleRate);

// The same at the server's cycle as it is now (it follows every change of
// the cycle's size); 0 without a client.
unsigned JackRoundTripPolls();

// A connection works only once the server has switched its graph to it, some
// cycles after jack_connect has returned: whatever is sent before is lost.
// So a connection is waited for, at most this long.
inline constexpr std::chrono::milliseconds kJackConnectionWait{5000};

enum class JackSide { Input, Output };

// Connects the other port (a full name) to our input, or our output to it,
// in place of the one made before, and waits until the process cycles use
// it; false when that fails or does not happen in time. With our input, our
// output is connected too, to the source's client's one device port (when it
// has exactly one): the updater's output open follows at once and would
// otherwise cost a request and a wait of its own. A closed port keeps its
// connection until the next open or the client's close: nothing goes through
// it meanwhile, and the close spares the server a round trip.
bool ConnectJack(JackSide side, const std::string& other);
bool JackConnectedTo(JackSide side, const std::string& other);
bool JackServerGone();

// The full names of the ports connected to port (a full name), ours among them.
std::vector<std::string> JackConnectionsOf(const std::string& port);

// Connections undone anywhere in the graph so far, as the server's notices
// tell them: the count moves about when the graph does, before or after the
// cycles run on it, so it says when to look again, not what is there.
unsigned JackDisconnections();

// What the server has told, since the input was last connected to a source,
// of the module the updater's ports are connected to (ConnectJack). Kept
// once seen: the module's client or one of its two ports went away (a module
// that reboots comes back with the same names, and knows nothing of the
// update), or another program connected itself to our input, whose client
// name goes into other. From either on, our input takes nothing in.
enum class JackNotice { None, ModuleGone, OtherSender };
JackNotice JackNoticeSeen(std::string& other);

// Hands one whole message to the process cycles, which send it no sooner
// than a millisecond of frames after the one before. None once it is queued;
// NoDevice without a client or a server; NoRoom when no room came within the
// bound; TooLong for a message the queue cannot hold.
JackError QueueJackMessage(const unsigned char* bytes, std::size_t length);

// Waits, at most limit, until every queued message is on its way.
bool WaitForJackQueueToEmpty(std::chrono::milliseconds limit);

// What the layer's delivery thread does with each incoming message, as the
// process cycles took it in (a System Exclusive message in one or more
// events, joined). Setting another waits for a delivery under way, so the old
// one is called no more once this returns; empty: messages are dropped.
using JackReceiver = std::function<void(const unsigned char* bytes, std::size_t length)>;
void SetJackReceiver(JackReceiver receiver);

}  // namespace midi_layer

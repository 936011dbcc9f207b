// JACK through libjack itself, where RtMidi is not enough: whether a server
// runs, silencing libjack, the device lists straight from the graph, the wait
// for a connection to take effect, and the retries every open of a client
// needs. Where JACK is not built in, every answer is "no JACK".
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtmidi/port_lists.h"

namespace midi_layer {

// True when a JACK server is running; libjack picks the server by its own
// JACK_DEFAULT_SERVER, and none is ever started from here.
bool JackServerRunning();

// libjack prints its own errors and news; from here on it does not.
void QuietJack();

// Runs attempt until it succeeds, at most a few times with a short pause
// before each retry; false when none did. With several JACK servers running
// at once (libjack 1.9.21) an open of a client now and then fails on its own,
// and the next one works; every open goes through here.
bool WithJackOpenRetries(const std::function<bool()>& attempt);

// The devices of one direction, straight from the graph as RtMidi reads it,
// without a client of RtMidi's that the server's cycles would wait for.
std::vector<Endpoint> ListJackEndpoints(Direction direction);

// A connection works only once the server has switched its graph to it, some
// cycles after jack_connect has returned: whatever is sent before is lost.
// So an open waits for it, at most this long.
inline constexpr std::chrono::milliseconds kJackConnectionWait{5000};

// Waits, at most kJackConnectionWait, until the port named source (a full
// JACK port name) is connected to a port of one of our own clients; false
// when that does not happen in time.
bool WaitForJackConnectionFrom(const std::string& source);

// Closes the process's client that reads the graph, as an interrupt does;
// none is opened after.
void CloseSharedJackClient();

}  // namespace midi_layer

#if defined(__UNIX_JACK__)
#include <jack/jack.h>

namespace midi_layer {

// jack_client_open without starting a server, with the retries above; null
// when every attempt failed.
jack_client_t* OpenJackClient(const std::string& name);

}  // namespace midi_layer
#endif  // __UNIX_JACK__

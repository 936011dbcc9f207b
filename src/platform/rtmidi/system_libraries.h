// The few calls the layer makes to the system's MIDI libraries themselves,
// around RtMidi: asking whether a system is there at all.
#pragma once

#if defined(__UNIX_JACK__)
#include <jack/jack.h>
#endif

namespace midi_layer {

// True when a sequencer client can be opened (false where ALSA is not built in).
bool AlsaSequencerOpens();

// True when a JACK server is running; libjack picks the server by its own
// JACK_DEFAULT_SERVER, and none is ever started from here.
bool JackServerRunning();

// How often an open of a JACK client is tried before it counts as failed:
// with several JACK servers running at once (libjack 1.9.21), an open now
// and then fails on its own, and the next one works. Kept short, as it is
// also what a machine without a server pays.
inline constexpr int kJackOpenAttempts = 4;
// The pause before attempt n (from 1) of such an open.
void PauseBeforeJackAttempt(int attempt);

#if defined(__UNIX_JACK__)
// jack_client_open without starting a server, tried kJackOpenAttempts times.
jack_client_t* OpenJackClient(const char* name);

// One client for the process that only reads the graph (the port lists, the
// connections). Opened and activated on first use, closed at exit within its
// bound; null without a server.
jack_client_t* SharedJackClient();
// Closes it now, as an interrupt does; none is opened after.
void CloseSharedJackClient();
#endif

}  // namespace midi_layer

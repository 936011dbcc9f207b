// RtMidi objects on the active system: made and closed within their bounds,
// and every one still live closed at once when an interrupt comes.
#pragma once

#include <RtMidi.h>

#include <memory>
#include <string>

namespace midi_layer {

// RtMidi objects on the active system that neither print nor throw from here
// on (errors go to the callback given); null when none can be made, and on
// JACK, which the layer speaks through clients of its own (jack_client.h).
std::unique_ptr<RtMidiIn> MakeMidiIn(const std::string& clientName, RtMidiErrorCallback onError,
                                     void* userData);
std::unique_ptr<RtMidiOut> MakeMidiOut(const std::string& clientName, RtMidiErrorCallback onError,
                                       void* userData);

// Destroys an RtMidi object (closing its ports and its client) within
// kCloseLimit; past it the object is left to the thread that closes it, and
// the result is false: RtMidi may still call back with its user data.
bool CloseWithin(std::unique_ptr<RtMidiIn> port);
bool CloseWithin(std::unique_ptr<RtMidiOut> port);

// Destroys every object that MakeMidiIn and MakeMidiOut handed out and
// CloseWithin has not taken, each within kCloseLimit, as an interrupt does
// while the main thread is held still; whoever held one never uses it again
// (the process is about to end).
void CloseEveryRtMidi();

// The port number of id in the object's current list; false when it is gone.
bool FindPortNumber(RtMidi& rtmidi, const std::string& id, unsigned& number);

}  // namespace midi_layer

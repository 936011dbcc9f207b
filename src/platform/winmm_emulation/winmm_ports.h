// The multimedia MIDI calls off Windows, written once over the backend that
// the program links (midi_backend.h): what a backend calls back into, and
// what a scripted system may ask of the ports it stands under.
#pragma once

#include <cstddef>

#include "platform/winmm_emulation/winmm_api.h"

namespace winmm_ports {

enum class Delivery {
  Taken,         // written into the first queued buffer and handed to the callback
  NoBuffer,      // the port listens but holds no buffer: the message is lost
  NotListening,  // not started, or closing: the message is lost
};

// From a backend's input thread: one System Exclusive message, from its 0xF0
// on, into the first buffer queued on owner, then the callback; what does not
// fit goes on into the buffers queued next, as far as there are any. The
// buffer that ends a message cut short comes back with MIM_LONGERROR.
// Returns once the last callback has.
Delivery Deliver(HMIDIIN owner, const unsigned char* bytes, std::size_t length, bool complete);

// From a backend's input thread: a notice that carries no buffer (a short
// message, an error) to the callback of a port not closing.
void DeliverNotice(HMIDIIN owner, UINT notice);

// The buffers an open input port holds; 0 for a handle that is none open.
std::size_t BuffersQueued(HMIDIIN port);

// The port's system has gone without a close (a scripted system started
// afresh): the handle is closed at once, its buffers are let go without a
// hand-back, and the backend hears nothing more of it.
void Abandon(HMIDIIN port);
void Abandon(HMIDIOUT port);

}  // namespace winmm_ports

// The multimedia MIDI calls off Windows, written once over the backend that
// the program links (midi_backend.h): what a backend calls back into.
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

}  // namespace winmm_ports

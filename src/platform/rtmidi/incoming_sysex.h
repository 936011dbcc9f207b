// What RtMidi hands over as one message, cut into the System Exclusive
// messages the input port delivers.
#pragma once

#include <cstddef>
#include <vector>

namespace midi_layer {

struct IncomingSysEx {
  std::vector<unsigned char> bytes;  // from its 0xF0 on
  bool complete;                     // ended by its 0xF7; otherwise cut short

  bool operator==(const IncomingSysEx&) const = default;
};

// Each System Exclusive message in bytes, from its 0xF0 on: ended by its 0xF7
// (kept, complete), or cut short by the next status byte that is not a
// real-time one (not kept), by the next 0xF0, or by the end of the bytes
// (incomplete: the system hands those back as errors). Real-time bytes inside
// a message are left out, as MIDI lets them interleave; everything outside
// one is dropped. A lone 0xF0 followed by the next message, as RtMidi joins
// them, is thus an incomplete 1-byte message.
std::vector<IncomingSysEx> SysExMessagesIn(const unsigned char* bytes, std::size_t length);

}  // namespace midi_layer

// What the MIDI system hands over, cut into the System Exclusive messages
// the input port delivers.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "platform/platform.h"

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

// Joins JACK's MIDI events into the System Exclusive messages in them: the
// events are read as one run of bytes, as a bridge from a byte stream may cut
// it anywhere. Every message an event completes goes out at once, in order;
// only an unfinished tail is held for the next event. Real-time bytes are
// left out wherever they stand. A status byte other than 0xF7 (or another
// 0xF0) cuts a held message short, which then goes out without its end byte;
// bytes outside a message (other kinds of message) are dropped.
class EventJoiner {
 public:
  using Out = std::function<void(const unsigned char* bytes, std::size_t length)>;
  // Beyond this a held message goes out cut short: the input buffer holds far less.
  static constexpr std::size_t kMostHeld = 4096;

  void Add(const unsigned char* event, std::size_t length, const Out& out);
  void Reset() { held_.clear(); }

 private:
  std::vector<unsigned char> held_;
};

}  // namespace midi_layer

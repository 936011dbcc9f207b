#include "platform/midi_common/incoming_sysex.h"

namespace midi_layer {

std::vector<IncomingSysEx> SysExMessagesIn(const unsigned char* bytes, std::size_t length) {
  std::vector<IncomingSysEx> messages;
  std::vector<unsigned char> current;
  bool inside = false;
  auto cutShort = [&] {
    messages.push_back({std::move(current), false});
    current.clear();
    inside = false;
  };
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char b = bytes[i];
    if (b >= 0xF8) continue;  // real-time: belongs to no message
    if (b == 0xF0) {
      if (inside) cutShort();
      current.assign(1, b);
      inside = true;
    } else if (b == 0xF7) {
      if (inside) {
        current.push_back(b);
        messages.push_back({std::move(current), true});
        current.clear();
        inside = false;
      }
    } else if (b >= 0x80) {
      if (inside) cutShort();
    } else if (inside) {
      current.push_back(b);
    }
  }
  if (inside) cutShort();
  return messages;
}

}  // namespace midi_layer

namespace midi_layer {

void EventJoiner::Add(const unsigned char* event, std::size_t length, const Out& out) {
  // The events are one run of bytes: a message goes out the moment its end
  // byte is read, whatever follows it in the same event.
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char b = event[i];
    if (b >= 0xF8) continue;  // real-time: anywhere, and no part of what it interrupts
    if (b == 0xF0) {
      if (!held_.empty()) out(held_.data(), held_.size());  // cut short by the next start
      held_.assign(1, b);
      continue;
    }
    if (held_.empty()) continue;  // outside a System Exclusive message: nothing the port delivers
    if (b < 0x80 || b == 0xF7) held_.push_back(b);
    // Ended, cut short by another status byte, or longer than anyone reads.
    if (b >= 0x80 || held_.size() >= kMostHeld) {
      out(held_.data(), held_.size());
      held_.clear();
    }
  }
}

}  // namespace midi_layer

#include "platform/rtmidi/incoming_sysex.h"

#include <algorithm>
#include <atomic>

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
  if (length == 0 || (length == 1 && event[0] >= 0xF8)) return;
  // The end byte alone in an event is the last piece of the held message
  // (a bridge may cut just before it); any other status byte cuts it short.
  if (!held_.empty() && event[0] >= 0x80 && event[0] < 0xF8 && event[0] != 0xF7) {
    out(held_.data(), held_.size());
    held_.clear();
  }
  if (held_.empty() && (event[0] != 0xF0 || event[length - 1] == 0xF7)) {
    out(event, length);
    return;
  }
  held_.insert(held_.end(), event, event + length);
  if (held_.back() == 0xF7 || held_.size() >= kMostHeld) {
    out(held_.data(), held_.size());
    held_.clear();
  }
}

UINT FillHeader(MIDIHDR& header, const IncomingSysEx& message) {
  const std::size_t count = std::min<std::size_t>(message.bytes.size(), header.dwBufferLength);
  for (std::size_t i = 0; i < count; ++i) {
    std::atomic_ref<char>(header.lpData[i]).store(static_cast<char>(message.bytes[i]), std::memory_order_relaxed);
  }
  header.dwBytesRecorded = static_cast<DWORD>(count);
  header.dwFlags = (header.dwFlags | MHDR_DONE) & ~MHDR_INQUEUE;
  return message.complete ? MIM_LONGDATA : MIM_LONGERROR;
}

}  // namespace midi_layer

// The MIDI system's objects the layer holds (RtMidi's), closed within the
// bounds, and all of them at an interrupt.
#pragma once

#include <memory>

#include "platform/midi_common/bounded_jobs.h"
#include "platform/midi_common/open_handles.h"

namespace midi_layer {

// Closes object within kCloseLimit, unless an interrupt has closed it
// already (it is then no longer live); false when the system kept it.
template <typename T>
bool CloseLive(OpenHandles<T*>& live, std::unique_ptr<T> object) {
  if (!object) return true;
  if (!live.Remove(object.get())) {
    object.release();  // closed at an interrupt already
    return true;
  }
  return DestroyWithin(std::move(object));
}

// Closes every live object, each within kCloseLimit, as an interrupt does;
// whoever held one never uses it again.
template <typename T>
void CloseEveryLive(OpenHandles<T*>& live) {
  for (T* object : live.TakeAll()) DestroyWithin(std::unique_ptr<T>(object));
}

}  // namespace midi_layer

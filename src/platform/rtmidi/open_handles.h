// What the layer has handed out and not yet closed (ports, RtMidi objects,
// JACK outputs), so that a handle is checked before use and whatever is still
// open at exit, or at an interrupt, can be closed.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

#include "platform/rtmidi/bounded_jobs.h"

namespace midi_layer {

template <typename Handle>
class OpenHandles {
 public:
  void Add(Handle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    handles_.insert(handle);
  }
  // False when it was not there: closed by someone else already.
  bool Remove(Handle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    removals_.fetch_add(1, std::memory_order_release);
    return handles_.erase(handle) != 0;
  }
  // A sender asks this three times a chunk, for the same port: the handle a
  // thread last found stands, without the lock, until anything is removed.
  bool Has(Handle handle) {
    if (handle == nullptr) return false;
    struct Found {
      const OpenHandles* set = nullptr;
      Handle handle{};
      unsigned removals = 0;
    };
    thread_local Found found;
    const unsigned removals = removals_.load(std::memory_order_acquire);
    if (found.set == this && found.handle == handle && found.removals == removals) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    if (handles_.count(handle) == 0) return false;
    found = {this, handle, removals};
    return true;
  }
  // Empties the set; the caller closes what it gets without the lock held.
  std::set<Handle> TakeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    removals_.fetch_add(1, std::memory_order_release);
    std::set<Handle> left;
    left.swap(handles_);
    return left;
  }

 private:
  std::mutex mutex_;
  std::set<Handle> handles_;
  std::atomic<unsigned> removals_{0};  // bumped, under the lock, before a handle leaves
};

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

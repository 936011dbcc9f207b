// The handles the layer has handed out and not yet closed, so that a handle
// is checked before use and whatever is still open at exit can be closed.
#pragma once

#include <mutex>
#include <set>

namespace midi_layer {

template <typename Handle>
class OpenHandles {
 public:
  void Add(Handle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    handles_.insert(handle);
  }
  void Remove(Handle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    handles_.erase(handle);
  }
  bool Has(Handle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return handle != nullptr && handles_.count(handle) != 0;
  }
  // Empties the set; the caller closes what it gets without the lock held.
  std::set<Handle> TakeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::set<Handle> left;
    left.swap(handles_);
    return left;
  }

 private:
  std::mutex mutex_;
  std::set<Handle> handles_;
};

}  // namespace midi_layer

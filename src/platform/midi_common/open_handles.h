// What a layer has handed out and not yet closed, so that a handle is
// checked before use and whatever is still open at exit can be closed.
#pragma once

#include <atomic>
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

}  // namespace midi_layer

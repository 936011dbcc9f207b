// Bytes from one writer thread to one reader thread, in order. libjack's own
// ring buffer synchronises in ways ThreadSanitizer cannot see; this one does
// it with C++ atomics.
#pragma once

#include <atomic>
#include <cstddef>

namespace midi_layer {

class ByteRing {
 public:
  static constexpr std::size_t kCapacity = 16384;
  // The writer's: whether length bytes fit. It counts on the reader's
  // progress as last seen and reads it afresh only when that is not enough,
  // so a writer with room does not touch the reader's counter.
  bool HasRoomFor(std::size_t length);
  std::size_t ReadSpace() const;
  void Write(const void* bytes, std::size_t length);  // only once HasRoomFor(length)
  void Peek(void* bytes, std::size_t length) const;   // at most ReadSpace()
  void Read(void* bytes, std::size_t length);
  void Skip(std::size_t length);

 private:
  void CopyOut(std::size_t from, void* bytes, std::size_t length) const;
  unsigned char bytes_[kCapacity];
  // Each on a cache line of its own: a store by one side then does not take
  // the line that holds the other side's counter away from it.
  alignas(64) std::atomic<std::size_t> written_{0};  // bytes ever written; stored by the writer
  alignas(64) std::atomic<std::size_t> read_{0};     // bytes ever read; stored by the reader
  alignas(64) std::size_t readSeen_ = 0;             // the writer's last look at read_
};

}  // namespace midi_layer

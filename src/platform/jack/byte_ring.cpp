/*
 * Passes bytes from a writer to a reader without a lock. Both counters only count up and are
 * reduced to an index at each access, so their difference is the bytes waiting, and full differs
 * from empty. Each side's release store pairs with the other's acquire load, so bytes are in place
 * before they are counted and copied out before their room is reused.
 */
#include "platform/jack/byte_ring.h"

namespace midi_layer {

bool ByteRing::HasRoomFor(std::size_t length) {
  const std::size_t written = written_.load(std::memory_order_relaxed);
  if (kCapacity - (written - readSeen_) >= length) return true;
  readSeen_ = read_.load(std::memory_order_acquire);
  return kCapacity - (written - readSeen_) >= length;
}

std::size_t ByteRing::ReadSpace() const {
  return written_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed);
}

void ByteRing::Write(const void* bytes, std::size_t length) {
  const std::size_t at = written_.load(std::memory_order_relaxed);
  const auto* from = static_cast<const unsigned char*>(bytes);
  // Byte 16384 lands at index 0 again.
  for (std::size_t i = 0; i < length; ++i) bytes_[(at + i) % kCapacity] = from[i];
  written_.store(at + length, std::memory_order_release);
}

void ByteRing::CopyOut(std::size_t from, void* bytes, std::size_t length) const {
  auto* to = static_cast<unsigned char*>(bytes);
  for (std::size_t i = 0; i < length; ++i) to[i] = bytes_[(from + i) % kCapacity];
}

void ByteRing::Peek(void* bytes, std::size_t length) const {
  CopyOut(read_.load(std::memory_order_relaxed), bytes, length);
}

void ByteRing::Read(void* bytes, std::size_t length) {
  const std::size_t at = read_.load(std::memory_order_relaxed);
  CopyOut(at, bytes, length);
  read_.store(at + length, std::memory_order_release);
}

void ByteRing::Skip(std::size_t length) {
  read_.store(read_.load(std::memory_order_relaxed) + length, std::memory_order_release);
}

}  // namespace midi_layer

#include "midi/reply_capture.h"

#include "midi/port_state.h"

ReplyCapture g_replyCapture;

namespace {

// Input thread only: the one writer of the slots.
void NoteLostReply(std::uint8_t status) {
  const std::uint16_t count = g_replyCapture.lostCount.load(std::memory_order_relaxed);
  std::atomic_ref<std::uint8_t>(g_replyCapture.lostStatuses[count % kLostStatusSlots])
      .store(status, std::memory_order_relaxed);
  g_replyCapture.lostCount.store(static_cast<std::uint16_t>(count + 1), std::memory_order_release);
}

}  // namespace

void CALLBACK MidiInCallback(HMIDIIN, UINT notice, DWORD_PTR, DWORD_PTR param1, DWORD_PTR) {
  if (notice != MIM_LONGDATA && notice != MIM_LONGERROR) return;
  const MIDIHDR* returned = reinterpret_cast<const MIDIHDR*>(param1);
  const auto recorded = static_cast<std::uint16_t>(returned->dwBytesRecorded & 0xFFFF);
  // A buffer that does not open with 0xF0 holds the rest of a message longer
  // than the buffer: no reply. An empty one is the reset's hand-back.
  const bool reply = notice == MIM_LONGDATA &&
                     (recorded == 0 || static_cast<std::uint8_t>(returned->lpData[0]) == 0xF0);
  std::uint16_t previous = 0;
  if (reply) {
    // Release: whoever sees the length also sees the bytes the port wrote before.
    previous = g_replyCapture.length.exchange(recorded, std::memory_order_acq_rel);
  } else if (recorded >= 2) {
    // What is no reply has overwritten byte 1 of any reply still waiting:
    // taken now, a refusal could read as an acceptance. The reply is lost
    // instead, and the record is sent again.
    previous = g_replyCapture.length.exchange(0, std::memory_order_acq_rel);
  }
  const bool whole = reply && recorded >= 2;
  const auto status = whole ? static_cast<std::uint8_t>(returned->lpData[1]) : std::uint8_t{0};
  // A reply overwritten by one of the same status may be its copy, as a
  // doubling interface sends it, and the one taken says the same.
  if (previous > 1 && !(whole && status == g_replyCapture.storedStatus)) {
    NoteLostReply(g_replyCapture.storedStatus);
  } else if (previous > 1) {
    // Whether it was a copy only the transfer can judge.
    g_replyCapture.mergedCount.fetch_add(1, std::memory_order_release);
  }
  if (whole) g_replyCapture.storedStatus = status;
  if (whole) WakeReplyPause();
  // An incomplete message is no reply either, but the buffer must go back to
  // the port or every later reply is lost. The count goes up before the flag
  // test (both seq_cst): a close that has cleared the flag and then finds the
  // count at 0 knows that no callback will queue the buffer after its reset.
  g_ports.callbacksInFlight.fetch_add(1, std::memory_order_seq_cst);
  if (g_ports.inputOpen.load(std::memory_order_seq_cst) != 0) {
    HMIDIIN port = g_ports.input.load(std::memory_order_acquire);
    MIDIHDR* header = &g_replyCapture.header;
    midiInUnprepareHeader(port, header, sizeof(MIDIHDR));
    midiInPrepareHeader(port, header, sizeof(MIDIHDR));
    midiInAddBuffer(port, header, sizeof(MIDIHDR));
  }
  g_ports.callbacksInFlight.fetch_sub(1, std::memory_order_seq_cst);
}

std::int16_t ReplyLength() {
  return static_cast<std::int16_t>(g_replyCapture.length.load(std::memory_order_acquire));
}

std::uint8_t TakeReplyStatus() {
  g_replyCapture.length.store(0, std::memory_order_relaxed);
  // The buffer is already queued again, so a later message may be written
  // into it while we read: read the byte as the port writes it, atomically.
  return std::atomic_ref<std::uint8_t>(g_replyCapture.buffer[1]).load(std::memory_order_relaxed);
}

std::uint16_t LostReplyCount() { return g_replyCapture.lostCount.load(std::memory_order_acquire); }

std::uint16_t MergedReplyCount() { return g_replyCapture.mergedCount.load(std::memory_order_acquire); }

bool LostReplyOtherThan(std::uint8_t kept, std::uint16_t& seen) {
  const std::uint16_t count = LostReplyCount();
  const auto lost = static_cast<std::uint16_t>(count - seen);
  // More lost than the slots hold: the oldest are gone, and may have been anything.
  bool other = lost > kLostStatusSlots;
  for (std::uint16_t i = 0; !other && i < lost; ++i) {
    const auto slot = static_cast<std::uint16_t>((seen + i) % kLostStatusSlots);
    other = std::atomic_ref<std::uint8_t>(g_replyCapture.lostStatuses[slot]).load(std::memory_order_relaxed) != kept;
  }
  seen = count;
  return other;
}

#include "midi/reply_capture.h"

#include "midi/midi_ports.h"
#include "midi/port_state.h"

ReplyCapture g_replyCapture;

namespace {

// A whole reply becomes the one the main thread reads.
void Publish() {
  ReplyCapture& c = g_replyCapture;
  const std::uint16_t n = c.partialLength;
  // The main thread may read byte 1 meanwhile: each byte through atomic_ref.
  for (std::uint16_t i = 0; i < n; ++i) {
    std::atomic_ref<std::uint8_t>(c.buffer[i]).store(c.partial[i], std::memory_order_relaxed);
  }
  // Release: whoever sees the length also sees the bytes.
  const std::uint16_t previous = c.length.exchange(n, std::memory_order_acq_rel);
  const std::uint8_t status = c.partial[1];
  // A reply overwritten by one of the same status may be its copy, as a
  // doubling interface sends it, and the one taken says the same.
  if (previous > 1 && status != c.storedStatus) {
    c.lostCount.fetch_add(1, std::memory_order_release);
  } else if (previous > 1) {
    // Whether it was a copy only the transfer can judge.
    c.mergedCount.fetch_add(1, std::memory_order_release);
  }
  c.storedStatus = status;
  WakeReplyPause();
}

// The bytes of one buffer, in order. A reply is F0 to F7 whatever buffers
// carried it; real-time bytes may stand anywhere and belong to none; any
// other status byte breaks a reply off; bytes outside a reply (the rest of a
// message longer than the buffer) are no reply.
void TakeBytes(const std::uint8_t* bytes, std::uint16_t count) {
  ReplyCapture& c = g_replyCapture;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    if (b >= 0xF8) continue;
    if (b == 0xF0) {
      c.inReply = true;
      c.partial[0] = b;
      c.partialLength = 1;
      continue;
    }
    if (!c.inReply) continue;
    if (b != 0xF7 && b >= 0x80) {
      c.inReply = false;
      continue;
    }
    // Longer than the buffer: its end is kept out, as the port would cut it.
    if (c.partialLength < kReplyBufferSize) c.partial[c.partialLength++] = b;
    if (b == 0xF7) {
      c.inReply = false;
      Publish();
    }
  }
}

// Queues the one buffer again; false when the port refused it. The callback
// and the main thread may both try: only one at a time.
bool QueueBuffer(HMIDIIN port) {
  if (g_ports.requeueing.exchange(1, std::memory_order_acq_rel) != 0) return false;
  MIDIHDR* header = &g_replyCapture.header;
  midiInUnprepareHeader(port, header, sizeof(MIDIHDR));
  MMRESULT result = midiInPrepareHeader(port, header, sizeof(MIDIHDR));
  if (result == MMSYSERR_NOERROR) result = midiInAddBuffer(port, header, sizeof(MIDIHDR));
  g_ports.bufferOut.store(result == MMSYSERR_NOERROR ? 0 : 1, std::memory_order_release);
  g_ports.requeueing.store(0, std::memory_order_release);
  return result == MMSYSERR_NOERROR;
}

}  // namespace

void CALLBACK MidiInCallback(HMIDIIN, UINT notice, DWORD_PTR, DWORD_PTR param1, DWORD_PTR) {
  const bool handedBack = notice == MIM_LONGDATA || notice == MIM_LONGERROR;
  if (notice == MIM_CLOSE) {
    // Our own close clears the flag first; a close while it is set is the device gone.
    if (g_ports.inputOpen.load(std::memory_order_seq_cst) != 0) {
      g_ports.inputGone.store(1, std::memory_order_release);
    }
    return;
  }
  if (handedBack) {
    const MIDIHDR* returned = reinterpret_cast<const MIDIHDR*>(param1);
    const auto recorded = static_cast<std::uint16_t>(returned->dwBytesRecorded & 0xFFFF);
    if (notice == MIM_LONGDATA) {
      TakeBytes(reinterpret_cast<const std::uint8_t*>(returned->lpData),
                recorded < kReplyBufferSize ? recorded : kReplyBufferSize);
    } else {
      // A message the system found broken is no reply, even where its bytes end well.
      g_replyCapture.inReply = false;
    }
  } else if (g_ports.bufferOut.load(std::memory_order_acquire) == 0) {
    return;
  }
  // The buffer goes back to the port (an empty hand-back too, while the port
  // is open), or every later reply is lost; one refused before is tried
  // again at any notice. The count goes up before the flag test (both
  // seq_cst): a close that has cleared the flag and then finds the count at
  // 0 knows that no callback will queue the buffer after its reset.
  g_ports.callbacksInFlight.fetch_add(1, std::memory_order_seq_cst);
  if (g_ports.inputOpen.load(std::memory_order_seq_cst) != 0) {
    QueueBuffer(g_ports.input.load(std::memory_order_acquire));
  }
  g_ports.callbacksInFlight.fetch_sub(1, std::memory_order_seq_cst);
}

std::int16_t ReplyLength() {
  TakeStopIfAsked();
  if (g_ports.bufferOut.load(std::memory_order_acquire) != 0 && g_ports.inputOpen.load() != 0) {
    if (QueueBuffer(g_ports.input.load(std::memory_order_acquire))) {
      g_replyCapture.bufferlessPolls = 0;
    } else if (++g_replyCapture.bufferlessPolls >= kBufferlessPolls) {
      // Deaf for 100 ms: the run must not go on with its replies lost.
      g_ports.inputGone.store(1, std::memory_order_release);
    }
  }
  return static_cast<std::int16_t>(g_replyCapture.length.load(std::memory_order_acquire));
}

std::uint8_t TakeReplyStatus() {
  g_replyCapture.length.store(0, std::memory_order_relaxed);
  // A later reply may be written meanwhile: read the byte as it is written, atomically.
  return std::atomic_ref<std::uint8_t>(g_replyCapture.buffer[1]).load(std::memory_order_relaxed);
}

std::uint16_t LostReplyCount() { return g_replyCapture.lostCount.load(std::memory_order_acquire); }

std::uint16_t MergedReplyCount() { return g_replyCapture.mergedCount.load(std::memory_order_acquire); }

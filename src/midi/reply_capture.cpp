#include "midi/reply_capture.h"

#include "midi/port_state.h"

ReplyCapture g_replyCapture;

void CALLBACK MidiInCallback(HMIDIIN, UINT notice, DWORD_PTR, DWORD_PTR param1, DWORD_PTR) {
  if (notice != MIM_LONGDATA) return;
  const MIDIHDR* returned = reinterpret_cast<const MIDIHDR*>(param1);
  // Release: whoever sees the length also sees the bytes the port wrote before.
  g_replyCapture.length.store(static_cast<std::uint16_t>(returned->dwBytesRecorded & 0xFFFF),
                              std::memory_order_release);
  if (g_ports.inputOpen.load(std::memory_order_acquire) == 0) return;
  HMIDIIN port = g_ports.input.load(std::memory_order_acquire);
  MIDIHDR* header = &g_replyCapture.header;
  midiInUnprepareHeader(port, header, sizeof(MIDIHDR));
  midiInPrepareHeader(port, header, sizeof(MIDIHDR));
  midiInAddBuffer(port, header, sizeof(MIDIHDR));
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

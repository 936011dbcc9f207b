// Arbitrary incoming MIDI bytes along the reply path off Windows: the layer
// joins JACK's events as RtMidi would hand them over (EventJoiner), cuts what
// the MIDI system hands over into System Exclusive messages
// (SysExMessagesIn), writes each into the first queued header as the layer's
// input port does, and hands it back to the updater's MidiInCallback; the
// main thread's reader takes replies by its rule. Checked on every step: the
// reply length is never above the 200-byte buffer, a message cut short
// leaves it alone, the buffer is always queued again while the port is open,
// and a reply is taken only after a whole message, its status byte 1 of that
// whole message itself: a message cut short behind a waiting reply (which
// overwrites its bytes) makes that reply lost, never read with another's status.
//
// Input: a run of hand-overs, each a header of two bytes and then its bytes:
//   byte 0  bit 7: the reader polls after it; bit 6: the input port is closed
//           after it (opened again before the next, when one follows);
//           bit 5: the bytes are one JACK event, for the joiner; otherwise
//           they are what RtMidi hands over at once; bits 0-4: bits 8-12 of
//           the length
//   byte 1  bits 0-7 of the length
// A length past the end of the input takes what is left.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "midi/midi_ports.h"
#include "midi/port_state.h"
#include "midi/reply_capture.h"
#include "platform/platform.h"
#include "platform/midi_common/incoming_sysex.h"

namespace {

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "reply path: %s\n", what);
  std::abort();
}

// The one input port the updater opens: its queue of headers, as the layer keeps it.
struct InputPort {
  MidiInProc callback = nullptr;
  std::deque<MIDIHDR*> queue;
  bool open = false;
  bool started = false;
} g_port;

HMIDIIN Handle() { return reinterpret_cast<HMIDIIN>(&g_port); }

// The harness's own record of the last whole message the callback was
// handed, and of the last message of two bytes or more written into the buffer.
std::vector<std::uint8_t> g_lastReply;
std::vector<std::uint8_t> g_lastWritten;
// Joins the events of one input port's life, as the layer's delivery thread does.
midi_layer::EventJoiner g_joiner;

void CheckLength() {
  const std::int16_t length = ReplyLength();
  if (length < 0 || length > kReplyBufferSize) Fault("the reply length lies outside the buffer");
}

// One message into the first queued header, as the layer's input port
// delivers it: its bytes from the header's start, at most the header's
// length, a message cut short handed back as an error.
void Deliver(const midi_layer::IncomingSysEx& message) {
  if (!g_port.open || !g_port.started || g_port.queue.empty()) {
    if (g_port.open && g_port.started) Fault("a message found no buffer queued while the port was open");
    return;
  }
  MIDIHDR* header = g_port.queue.front();
  g_port.queue.pop_front();
  if (header != &g_replyCapture.header || header->lpData != reinterpret_cast<char*>(g_replyCapture.buffer) ||
      header->dwBufferLength != kReplyBufferSize) {
    Fault("the queued header is not the reply buffer of 200 bytes");
  }
  const std::size_t count = std::min<std::size_t>(message.bytes.size(), header->dwBufferLength);
  if (count >= 2) g_lastWritten.assign(message.bytes.begin(), message.bytes.begin() + static_cast<long>(count));
  // Filled as the system fills it: the layer's own filling is the contract's,
  // tested with it.
  std::memcpy(header->lpData, message.bytes.data(), count);
  header->dwBytesRecorded = static_cast<DWORD>(count);
  header->dwFlags = (header->dwFlags | MHDR_DONE) & ~MHDR_INQUEUE;
  const UINT notice = message.complete ? MIM_LONGDATA : MIM_LONGERROR;

  const std::int16_t before = ReplyLength();
  g_port.callback(Handle(), notice, 0, reinterpret_cast<DWORD_PTR>(header), 0);
  CheckLength();
  if (message.complete) {
    if (ReplyLength() != static_cast<std::int16_t>(count)) Fault("a whole message's length was not stored");
    g_lastReply.assign(message.bytes.begin(), message.bytes.begin() + static_cast<long>(count));
  } else if (count >= 2 ? ReplyLength() != 0 : ReplyLength() != before) {
    Fault("a message cut short kept a reply whose bytes it overwrote, or changed the length otherwise");
  }
  if (g_port.queue.size() != 1 || g_port.queue.front() != &g_replyCapture.header) {
    Fault("the buffer was not queued again after a message");
  }
}

// What the layer does with one hand-over of the MIDI system: only one that
// opens a System Exclusive message is cut into messages.
void HandOver(const std::uint8_t* bytes, std::size_t length) {
  const std::vector<midi_layer::IncomingSysEx> messages = midi_layer::SysExMessagesIn(bytes, length);
  std::size_t taken = 0;
  for (const midi_layer::IncomingSysEx& message : messages) {
    if (message.bytes.empty() || message.bytes.front() != 0xF0) Fault("a message that does not begin with 0xF0");
    for (std::size_t i = 1; i < message.bytes.size(); ++i) {
      const std::uint8_t b = message.bytes[i];
      if (b >= 0x80 && !(b == 0xF7 && message.complete && i + 1 == message.bytes.size())) {
        Fault("a status byte inside a message");
      }
    }
    if (message.complete && message.bytes.back() != 0xF7) Fault("a whole message without its 0xF7");
    taken += message.bytes.size();
  }
  if (taken > length) Fault("more bytes in the messages than were handed over");
  if (length == 0 || bytes[0] != 0xF0) return;
  for (const midi_layer::IncomingSysEx& message : messages) Deliver(message);
}

// The main thread's rule: a length above 1 is a reply; the length goes back
// to 0 first, then byte 1 is read.
void Poll() {
  const std::int16_t length = ReplyLength();
  if (length <= 1) return;
  if (static_cast<std::size_t>(length) != g_lastReply.size()) Fault("the reply length is not the last message's");
  const std::uint8_t status = TakeReplyStatus();
  if (ReplyLength() != 0) Fault("a reply taken left its length");
  if (g_lastWritten.front() != 0xF0 || g_replyCapture.buffer[0] != 0xF0) Fault("a reply taken that did not begin with 0xF0");
  if (status != g_lastWritten[1]) Fault("the status taken is not byte 1 of the last message in the buffer");
  if (status != g_lastReply[1]) Fault("the status taken is not byte 1 of the last whole message");
}

void Open() {
  ResetMidiTransport();
  g_port = InputPort{};
  g_lastReply.clear();
  g_lastWritten.clear();
  g_joiner.Reset();
  if (OpenMidiIn(0) != 0 || !g_port.open || !g_port.started || g_port.queue.size() != 1) Fault("the input port did not open");
}

void Close() {
  if (CloseMidiIn() != 1) Fault("the open input port was not closed");
  if (g_port.open || !g_port.queue.empty()) Fault("the input port kept its buffer after the close");
  CheckLength();
}

}  // namespace

// The multimedia names the transport calls, answered by the one input port
// above; there is no output device.
UINT midiInGetNumDevs() { return 1; }
MMRESULT midiInGetDevCapsA(UINT_PTR device, MIDIINCAPSA* caps, UINT) {
  if (device != 0) return MMSYSERR_BADDEVICEID;
  *caps = MIDIINCAPSA{};
  std::snprintf(caps->szPname, sizeof caps->szPname, "%s", "Korvanel III");
  return MMSYSERR_NOERROR;
}
bool TakeUpdateTurn() { return true; }  // this process is the only updater
void GiveBackUpdateTurn() {}
bool MidiOutSharedWith(HMIDIOUT, char* names, std::size_t size) {
  if (size > 0) names[0] = '\0';
  return false;
}

// No device interface paths: the names alone choose.
MMRESULT midiInMessage(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR) { return MMSYSERR_NOTSUPPORTED; }
MMRESULT midiOutMessage(HMIDIOUT, UINT, DWORD_PTR, DWORD_PTR) { return MMSYSERR_NOTSUPPORTED; }

MMRESULT midiInOpen(LPHMIDIIN port, UINT device, DWORD_PTR callback, DWORD_PTR, DWORD flags) {
  if (device != 0) return MMSYSERR_BADDEVICEID;
  if ((flags & CALLBACK_TYPEMASK) != CALLBACK_FUNCTION || callback == 0) return MMSYSERR_INVALPARAM;
  g_port.callback = reinterpret_cast<MidiInProc>(callback);
  g_port.open = true;
  *port = Handle();
  return MMSYSERR_NOERROR;
}
MMRESULT midiInPrepareHeader(HMIDIIN port, LPMIDIHDR header, UINT) {
  if (port != Handle() || !g_port.open) return MMSYSERR_INVALHANDLE;
  header->dwFlags |= MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}
MMRESULT midiInUnprepareHeader(HMIDIIN port, LPMIDIHDR header, UINT) {
  if (port != Handle() || !g_port.open) return MMSYSERR_INVALHANDLE;
  if ((header->dwFlags & MHDR_INQUEUE) != 0) return MIDIERR_STILLPLAYING;
  header->dwFlags &= ~MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}
MMRESULT midiInAddBuffer(HMIDIIN port, LPMIDIHDR header, UINT) {
  if (port != Handle() || !g_port.open) return MMSYSERR_INVALHANDLE;
  if ((header->dwFlags & MHDR_PREPARED) == 0) return MIDIERR_UNPREPARED;
  if ((header->dwFlags & MHDR_INQUEUE) != 0) return MIDIERR_STILLPLAYING;
  header->dwFlags = (header->dwFlags | MHDR_INQUEUE) & ~MHDR_DONE;
  g_port.queue.push_back(header);
  return MMSYSERR_NOERROR;
}
MMRESULT midiInStart(HMIDIIN) {
  g_port.started = true;
  return MMSYSERR_NOERROR;
}
MMRESULT midiInStop(HMIDIIN) {
  g_port.started = false;
  return MMSYSERR_NOERROR;
}
MMRESULT midiInReset(HMIDIIN port) {
  g_port.started = false;
  std::deque<MIDIHDR*> returned;
  returned.swap(g_port.queue);
  for (MIDIHDR* header : returned) {
    header->dwBytesRecorded = 0;
    header->dwFlags = (header->dwFlags | MHDR_DONE) & ~MHDR_INQUEUE;
    g_port.callback(port, MIM_LONGDATA, 0, reinterpret_cast<DWORD_PTR>(header), 0);
  }
  return MMSYSERR_NOERROR;
}
MMRESULT midiInClose(HMIDIIN) {
  if (!g_port.queue.empty()) return MIDIERR_STILLPLAYING;
  g_port.open = false;
  return MMSYSERR_NOERROR;
}
UINT midiOutGetNumDevs() { return 0; }
MMRESULT midiOutGetDevCapsA(UINT_PTR, MIDIOUTCAPSA*, UINT) { return MMSYSERR_BADDEVICEID; }
MMRESULT midiOutOpen(LPHMIDIOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD) { return MMSYSERR_BADDEVICEID; }
MMRESULT midiOutClose(HMIDIOUT) { return MMSYSERR_INVALHANDLE; }
void Sleep(DWORD) {}
void PauseForReply(DWORD) {}
void PauseForReplyUntil(std::uint64_t) {}
void PauseUntil(std::uint64_t) {}
std::uint64_t MonotonicMicroseconds() { return 0; }
void WakeReplyPause() {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The port messages are the whole-run tests' business.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) Fault("cannot silence standard output");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Open();
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::uint8_t flags = data[at];
    std::size_t length = static_cast<std::size_t>(flags & 0x1F) << 8 | data[at + 1];
    at += 2;
    length = std::min(length, size - at);
    if (!g_port.open) Open();
    if ((flags & 0x20) != 0) {
      g_joiner.Add(data + at, length, HandOver);
    } else {
      HandOver(data + at, length);
    }
    at += length;
    CheckLength();
    if ((flags & 0x80) != 0) Poll();
    if ((flags & 0x40) != 0) Close();
  }
  if (g_port.open) Close();
  return 0;
}

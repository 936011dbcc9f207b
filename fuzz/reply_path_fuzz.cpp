// Arbitrary incoming MIDI bytes along the reply path off Windows: the layer
// joins JACK's events as RtMidi would hand them over (EventJoiner), cuts what
// the MIDI system hands over into System Exclusive messages
// (SysExMessagesIn), and hands each to the multimedia calls as the product
// links them (winmm_ports.cpp, over a backend of one input device here),
// which write it into the first queued header and call the updater's
// MidiInCallback; the main thread's reader takes replies by its rule. Checked on every step: the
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
#include <vector>

#include "midi/midi_ports.h"
#include "midi/port_state.h"
#include "midi/reply_capture.h"
#include "platform/midi_common/incoming_sysex.h"
#include "platform/platform.h"
#include "platform/winmm_emulation/midi_backend.h"
#include "platform/winmm_emulation/winmm_ports.h"

// The backend's one input port: the handle the multimedia calls gave it.
struct midi_backend::Input {
  HMIDIIN owner = nullptr;
  bool started = false;
};
struct midi_backend::Output {};

namespace {

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "reply path: %s\n", what);
  std::abort();
}

midi_backend::Input g_input;
bool g_open = false;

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

bool ReplyBufferQueued() { return (g_replyCapture.header.dwFlags & MHDR_INQUEUE) != 0; }

// One message handed to the multimedia calls, as the product's backend hands
// it from its input thread.
void Deliver(const midi_layer::IncomingSysEx& message) {
  if (!g_open || !g_input.started) return;
  if (!ReplyBufferQueued()) Fault("a message found no buffer queued while the port was open");
  if (g_replyCapture.header.dwBufferLength != kReplyBufferSize)
    Fault("the queued buffer is not of 200 bytes");
  const std::size_t count = std::min<std::size_t>(message.bytes.size(), kReplyBufferSize);
  const std::int16_t before = ReplyLength();
  const winmm_ports::Delivery delivery =
      winmm_ports::Deliver(g_input.owner, message.bytes.data(), message.bytes.size(), message.complete);
  if (delivery != winmm_ports::Delivery::Taken) Fault("a message was not taken by an open, started port");
  CheckLength();
  // A reply is F0 to F7, whatever buffers carried it, kept to the buffer's
  // 200 bytes. A message cut short leaves the reply before it as it was.
  if (message.complete) {
    if (ReplyLength() != static_cast<std::int16_t>(count)) Fault("a whole message's length was not stored");
    g_lastReply.assign(message.bytes.begin(), message.bytes.begin() + static_cast<long>(count));
    g_lastWritten = g_lastReply;
  } else if (ReplyLength() != before) {
    Fault("a message cut short changed the reply waiting");
  }
  if (!ReplyBufferQueued()) Fault("the buffer was not queued again after a message");
}

// What the layer does with one hand-over of the MIDI system: only one that
// opens a System Exclusive message is cut into messages.
void HandOver(const std::uint8_t* bytes, std::size_t length) {
  const std::vector<midi_layer::IncomingSysEx> messages = midi_layer::SysExMessagesIn(bytes, length);
  std::size_t taken = 0;
  for (const midi_layer::IncomingSysEx& message : messages) {
    if (message.bytes.empty() || message.bytes.front() != 0xF0)
      Fault("a message that does not begin with 0xF0");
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
  if (static_cast<std::size_t>(length) != g_lastReply.size())
    Fault("the reply length is not the last message's");
  const std::uint8_t status = TakeReplyStatus();
  if (ReplyLength() != 0) Fault("a reply taken left its length");
  if (g_lastWritten.front() != 0xF0 || g_replyCapture.buffer[0] != 0xF0)
    Fault("a reply taken that did not begin with 0xF0");
  if (status != g_lastWritten[1]) Fault("the status taken is not byte 1 of the last reply");
  if (status != g_lastReply[1]) Fault("the status taken is not byte 1 of the last whole message");
}

void Open() {
  ResetMidiTransport();
  g_lastReply.clear();
  g_lastWritten.clear();
  g_joiner.Reset();
  if (OpenMidiIn(0) != 0 || !g_open || !g_input.started || !ReplyBufferQueued())
    Fault("the input port did not open");
}

void Close() {
  if (CloseMidiIn() != 1) Fault("the open input port was not closed");
  if (g_open || ReplyBufferQueued()) Fault("the input port kept its buffer after the close");
  CheckLength();
}

}  // namespace

// A MIDI system of one input device and no output, below the product's
// multimedia calls; delivery comes from the harness, on its one thread.
namespace midi_backend {

unsigned DeviceCount(Side side) { return side == Side::Input ? 1 : 0; }
bool DeviceName(Side side, UINT_PTR device, std::string& name) {
  if (side != Side::Input || device != 0) return false;
  name = "Korvanel III";
  return true;
}
bool DevicePath(Side side, UINT_PTR device, std::string& path) {
  path.clear();
  return side == Side::Input && device == 0;
}
MMRESULT OpenInput(HMIDIIN owner, UINT device, Input*& input, bool& ownerKept) {
  ownerKept = false;
  if (device != 0) return MMSYSERR_BADDEVICEID;
  g_input = Input{owner, false};
  g_open = true;
  input = &g_input;
  return MMSYSERR_NOERROR;
}
MMRESULT StartInput(Input* input) {
  input->started = true;
  return MMSYSERR_NOERROR;
}
void OnInputThread(Input*, const std::function<void()>& job) { job(); }
bool CloseInput(Input* input) {
  input->started = false;
  input->owner = nullptr;
  g_open = false;
  return true;
}
MMRESULT OpenOutput(HMIDIOUT, UINT, Output*&) { return MMSYSERR_BADDEVICEID; }
MMRESULT Send(Output*, const unsigned char*, std::size_t) { return MMSYSERR_INVALHANDLE; }
bool CloseOutput(Output*) { return true; }
bool SharedWith(Output*, char* names, std::size_t size) {
  if (size > 0) names[0] = '\0';
  return false;
}
MidiRunNotice Noticed(char* names, std::size_t size) {
  if (size > 0) names[0] = '\0';
  return MidiRunNotice::None;
}

}  // namespace midi_backend

bool TakeUpdateTurn() { return true; }  // this process is the only updater
bool StopRequested() { return false; }  // nothing stops a fuzzed run
void SetStopsTakenByPolls(bool) {}
void GiveBackUpdateTurn() {}
const char* MidiSystemName(MidiSystemWording) { return "fuzzed input"; }
void Sleep(DWORD) {}
void PauseForReply(DWORD) {}
void PauseForReplyUntil(std::uint64_t) {}
void PauseUntil(std::uint64_t) {}
std::uint64_t MonotonicMicroseconds() { return 0; }
void WakeReplyPause() {}
bool MidiTransportSpacesMessages() { return false; }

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
    if (!g_open) Open();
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
  if (g_open) Close();
  return 0;
}

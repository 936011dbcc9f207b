#include "midi/sysex_output.h"

#include <cstring>

#include "midi/port_state.h"
#include "shared/hex.h"

namespace {

MIDIHDR g_outputHeader;
// Kept beyond the call: should a port never let go, its header still points here.
std::uint8_t g_message[kMaxSysExPayload + 2];

}  // namespace

std::uint16_t SendSysEx(const std::uint8_t* data, std::uint16_t length) {
  // An over-long payload is not sent, and must not read as sent.
  if (length > kMaxSysExPayload) return MMSYSERR_INVALPARAM;

  g_message[0] = 0xF0;
  if (length > 0) std::memcpy(g_message + 1, data, length);
  g_message[length + 1] = 0xF7;

  HMIDIOUT port = g_ports.output;
  g_outputHeader.lpData = reinterpret_cast<char*>(g_message);
  g_outputHeader.dwBufferLength = static_cast<DWORD>(length + 2);
  g_outputHeader.dwFlags = 0;

  MMRESULT result = midiOutPrepareHeader(port, &g_outputHeader, sizeof(MIDIHDR));
  if (result != MMSYSERR_NOERROR) return static_cast<std::uint16_t>(result);
  result = midiOutLongMsg(port, &g_outputHeader, sizeof(MIDIHDR));
  if (result != MMSYSERR_NOERROR) return static_cast<std::uint16_t>(result);

  MMRESULT released = midiOutUnprepareHeader(port, &g_outputHeader, sizeof(MIDIHDR));
  for (std::uint32_t tries = 1; released == MIDIERR_STILLPLAYING; ++tries) {
    if (tries == kReleaseTries) {
      // A driver that never lets go would hang the update: take it back by force.
      midiOutReset(port);
      midiOutUnprepareHeader(port, &g_outputHeader, sizeof(MIDIHDR));
      return MIDIERR_STILLPLAYING;
    }
    Sleep(kReleaseStepMs);
    released = midiOutUnprepareHeader(port, &g_outputHeader, sizeof(MIDIHDR));
  }
  return MMSYSERR_NOERROR;
}

void ByteToHex(std::uint8_t value, char* out) { PutHexDigits(value, out); }

// Off Windows: the multimedia MIDI names the updater is written against, with
// the values and results its stages rely on. Implemented by the MIDI layer
// that the executable links (RtMidi, no-device, or the test fake).
#pragma once

#include <cstdint>

#define CALLBACK
#define WINAPI

using UINT = unsigned int;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using DWORD_PTR = std::uintptr_t;
using UINT_PTR = std::uintptr_t;
using BYTE = std::uint8_t;
using BOOL = int;
using ULONG = std::uint32_t;
using WCHAR = char16_t;  // UTF-16, as on Windows
using MMRESULT = UINT;
using MMVERSION = UINT;

struct HMIDIIN__;
struct HMIDIOUT__;
using HMIDIIN = HMIDIIN__*;
using HMIDIOUT = HMIDIOUT__*;
using LPHMIDIIN = HMIDIIN*;
using LPHMIDIOUT = HMIDIOUT*;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT MIDIERR_UNPREPARED = 64;
constexpr MMRESULT MIDIERR_STILLPLAYING = 65;
constexpr MMRESULT MIDIERR_NOTREADY = 67;
constexpr MMRESULT MIDIERR_NODEVICE = 68;

constexpr UINT MIM_OPEN = 0x3C1;
constexpr UINT MIM_CLOSE = 0x3C2;
constexpr UINT MIM_DATA = 0x3C3;
constexpr UINT MIM_LONGDATA = 0x3C4;
constexpr UINT MIM_ERROR = 0x3C5;
constexpr UINT MIM_LONGERROR = 0x3C6;
constexpr UINT MOM_OPEN = 0x3C7;
constexpr UINT MOM_CLOSE = 0x3C8;
constexpr UINT MOM_DONE = 0x3C9;

constexpr DWORD CALLBACK_NULL = 0x00000;
constexpr DWORD CALLBACK_FUNCTION = 0x30000;
constexpr DWORD CALLBACK_TYPEMASK = 0x70000;  // the bits of flags that name the callback's kind

constexpr DWORD MHDR_DONE = 0x1;
constexpr DWORD MHDR_PREPARED = 0x2;
constexpr DWORD MHDR_INQUEUE = 0x4;

constexpr int MAXPNAMELEN = 32;

// Driver messages through midiInMessage and midiOutMessage, with a device
// index in place of the handle: the size in bytes of the port's device
// interface path (a ULONG), then the path itself as zero-ended UTF-16.
constexpr UINT DRV_RESERVED = 0x0800;
constexpr UINT DRV_QUERYDEVICEINTERFACE = DRV_RESERVED + 12;
constexpr UINT DRV_QUERYDEVICEINTERFACESIZE = DRV_RESERVED + 13;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;

struct MIDIHDR {
  char* lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  DWORD_PTR dwUser;
  DWORD dwFlags;
  MIDIHDR* lpNext;
  DWORD_PTR reserved;
  DWORD dwOffset;
  DWORD_PTR dwReserved[8];
};
using LPMIDIHDR = MIDIHDR*;

struct MIDIINCAPSA {
  WORD wMid;
  WORD wPid;
  MMVERSION vDriverVersion;
  char szPname[MAXPNAMELEN];
  DWORD dwSupport;
};

struct MIDIOUTCAPSA {
  WORD wMid;
  WORD wPid;
  MMVERSION vDriverVersion;
  char szPname[MAXPNAMELEN];
  WORD wTechnology;
  WORD wVoices;
  WORD wNotes;
  WORD wChannelMask;
  DWORD dwSupport;
};

// Signature of a CALLBACK_FUNCTION input callback.
using MidiInProc = void (*)(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);
// And of an output's.
using MidiOutProc = void (*)(HMIDIOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

UINT midiInGetNumDevs();
UINT midiOutGetNumDevs();
MMRESULT midiInGetDevCapsA(UINT_PTR device, MIDIINCAPSA* caps, UINT size);
MMRESULT midiOutGetDevCapsA(UINT_PTR device, MIDIOUTCAPSA* caps, UINT size);

MMRESULT midiInOpen(LPHMIDIIN port, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT midiInPrepareHeader(HMIDIIN port, LPMIDIHDR header, UINT size);
MMRESULT midiInUnprepareHeader(HMIDIIN port, LPMIDIHDR header, UINT size);
MMRESULT midiInAddBuffer(HMIDIIN port, LPMIDIHDR header, UINT size);
MMRESULT midiInStart(HMIDIIN port);
MMRESULT midiInStop(HMIDIIN port);
MMRESULT midiInReset(HMIDIIN port);
MMRESULT midiInClose(HMIDIIN port);

MMRESULT midiInMessage(HMIDIIN port, UINT message, DWORD_PTR first, DWORD_PTR second);
MMRESULT midiOutMessage(HMIDIOUT port, UINT message, DWORD_PTR first, DWORD_PTR second);

MMRESULT midiOutOpen(LPHMIDIOUT port, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT midiOutPrepareHeader(HMIDIOUT port, LPMIDIHDR header, UINT size);
MMRESULT midiOutUnprepareHeader(HMIDIOUT port, LPMIDIHDR header, UINT size);
MMRESULT midiOutLongMsg(HMIDIOUT port, LPMIDIHDR header, UINT size);
MMRESULT midiOutReset(HMIDIOUT port);
MMRESULT midiOutClose(HMIDIOUT port);

// Pauses the calling thread; the protocol counts its waits in these.
void Sleep(DWORD milliseconds);

// Timer resolution requests: here they set the thread's timer slack to its
// least while the period is set, so a 1 ms pause lasts about 1 ms.
MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);

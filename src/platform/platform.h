// The one place that decides which platform declarations are in force.
// Windows gets the real system headers; everywhere else gets our own
// declarations with the same names, answered by whichever layer is linked
// (RtMidi in the product, the scriptable fake in the tests).
#pragma once

#include <cstddef>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, whose types it uses.
#include <mmsystem.h>
// After mmsystem.h: the driver messages that ask a port for its device
// interface path.
#include <mmddk.h>
#else
#include "platform/posix/find_file_api.h"
#include "platform/winmm_emulation/winmm_api.h"
#endif

#include <cstdint>

// Kit searches. Windows asks the wide calls and gives each name in UTF-8
// (a name too long for the field comes back empty); elsewhere the search
// of our own, whose names are the file system's bytes.
#ifdef _WIN32
HANDLE FindFirstFileUtf8(const char* pattern, WIN32_FIND_DATAA* found);
bool FindNextFileUtf8(HANDLE search, WIN32_FIND_DATAA* found);
#else
inline HANDLE FindFirstFileUtf8(const char* pattern, WIN32_FIND_DATAA* found) {
  return FindFirstFileA(pattern, found);
}
inline bool FindNextFileUtf8(HANDLE search, WIN32_FIND_DATAA* found) {
  return FindNextFileA(search, found) != 0;
}
#endif

// The program's arguments as the system has them: on Windows each one in
// UTF-8, taken from the wide command line whatever the code page; unchanged
// elsewhere. Called first in main.
void TakeSystemCommandLine(int& argc, char**& argv);

// A name (UTF-8 on Windows) as the console shows it: on Windows in the
// console's output code page, in a buffer that the next call reuses;
// elsewhere the name itself.
const char* NameForConsole(const char* name);

// Called before every wait for the device, and added to its count of 1 ms
// polls: returns once every message sent has left the output port, with the
// polls that the MIDI system's own round trip adds to any answer (on JACK a
// few of the server's cycles, at their size of the moment). The device keeps
// all the time the protocol gives it, whatever the transport takes. WinMM's
// SendSysEx already returns once the port is done, and adds nothing.
#ifdef _WIN32
inline std::uint16_t MidiTransportPolls() { return 0; }
#else
std::uint16_t MidiTransportPolls();
#endif

// Whether the MIDI system itself keeps a millisecond between two messages on
// the wire, whenever they were handed over (JACK's output places them so, in
// frames). The pauses after chunks then keep their cadence from one deadline
// to the next instead of from each send's return, which the thread's waking
// would make later every time. WinMM's send returns once the port is done,
// and the pause after it is all that keeps the millisecond: false there.
#ifdef _WIN32
inline bool MidiTransportSpacesMessages() { return false; }
#else
bool MidiTransportSpacesMessages();
#endif

// First thing in main: standard input, output or error that the program was
// started without are opened on the null device, so that no file opened later
// takes their number and receives the console's text. Off Windows also: a
// closed output no longer ends the process (SIGPIPE), and an output pipe that
// is not read never holds the update up; its text is written out at the exit.
// Nothing to do on Windows.
void OpenMissingStandardStreams();

// What the run does when Ctrl+C or another ending signal ends it: says what
// the module holds and closes the MIDI clients (a JACK server stalls for
// seconds on a client that dies active). Called once, on a thread of the
// platform's own, with the main thread held still off Windows; it must take
// no lock the main thread may hold.
using EndingSignalNotice = void (*)(int signalNumber);

// First thing in a run, before any thread exists: off Windows, Ctrl+C and the
// other ending signals call atEnding and give the terminal back before the
// process ends by the signal's default action. Windows calls atEnding from
// the console's handler and keeps the console's default. Calls after the
// first change nothing.
void HandleInterrupts(EndingSignalNotice atEnding);

// Closes every MIDI client the process holds, within a bound; provided by
// the MIDI layer that is linked. WinMM's ports need nothing of the kind.
void CloseEveryMidiClient();

// The operating system and its release, for the log: "Linux 6.1.0-18-amd64",
// "Windows 10.0.19045". Cut to fit size, always terminated.
void DescribeOperatingSystem(char* into, std::size_t size);

// Ctrl+C, Ctrl+Break and the console's close on Windows. While stops are
// taken by polls (the ports open), the request is only noted: the main
// thread takes it at its next MIDI call or poll, resets and closes the
// ports and ends the process. At any other time the process ends at once,
// with STATUS_CONTROL_C_EXIT. Off Windows the signals are taken by
// HandleInterrupts' own thread: no stop is ever requested here.
bool StopRequested();
void SetStopsTakenByPolls(bool polled);

// Runs the console's "pause" and waits until it has ended. Windows hands it
// to the command interpreter; elsewhere a small prompt of our own does the same.
void RunPauseCommand();

// One update at a time on this computer: true when this process now holds
// the turn (or already did), which it keeps until it gives it back or exits;
// false when another updater holds it. Taken before any MIDI call. Off Windows the turn is an abstract Unix
// socket on Linux (nothing in the file system that a file of anyone's could block or fake), a lock in the
// user's home elsewhere; on Windows a named mutex in the global namespace.
bool TakeUpdateTurn();
// Once the ports are closed: a window left at the closing pause holds no
// other update up.
void GiveBackUpdateTurn();

// Whether programs other than the updater send to the device's input that
// the open output port sends to (off Windows, where JACK and the ALSA
// sequencer let any program connect to it); their names, joined with ", ",
// cut to fit, go into names. WinMM tells nothing of the kind: false there.
bool MidiOutSharedWith(HMIDIOUT port, char* names, std::size_t size);

// The MIDI system the ports are found on, in one of two wordings:
//  - Listed, as --list names it ("the JACK server 'default'", "the ALSA
//    sequencer", "Windows' MIDI devices"); null when none can be reached, so
//    that no device can be seen at all. The layer chooses its system first.
//  - Logged, for the log ("JACK server default", "WinMM", "none found").
//    Asks the system nothing: before the layer has chosen, what it will
//    look for.
enum class MidiSystemWording { Listed, Logged };
const char* MidiSystemName(MidiSystemWording wording);

// What the MIDI system has told of the module since its ports were opened,
// kept once seen (off Windows, where JACK tells when clients and ports go
// and who connects to ours): its device went away, even if one of the same
// name came back, or another program connected itself to the updater's
// input, whose names go into names as with MidiOutSharedWith. From either on
// nothing more is taken from the input. WinMM tells nothing of the kind.
enum class MidiRunNotice { None, ModuleGone, OtherSender };
#ifdef _WIN32
inline MidiRunNotice MidiNoticeSinceOpen(char* names, std::size_t size) {
  if (size > 0) names[0] = '\0';
  return MidiRunNotice::None;
}
#else
MidiRunNotice MidiNoticeSinceOpen(char* names, std::size_t size);
#endif

// One poll of a wait for the module's answer: a pause of milliseconds, cut
// short when a reply reaches the capture, so
// the wait finds its answer as it comes; a poll counts as one either way.
void PauseForReply(DWORD milliseconds);
// The same up to a moment of MonotonicMicroseconds' clock.
void PauseForReplyUntil(std::uint64_t until);

// Microseconds on a clock that only goes forward (the tests' fake keeps its own).
std::uint64_t MonotonicMicroseconds();
// Until that clock reads until at least, whatever wakes the thread: a pause
// counted from a moment already past (a chunk's leaving) takes only the rest.
void PauseUntil(std::uint64_t until);
// The input side, once a reply is stored: ends a PauseForReply under way.
// Any thread, the MIDI system's callback included; never blocks.
void WakeReplyPause();

#include <cstdio>

// Opens the kit file by name for reading as raw bytes; null when it cannot be
// read as a file (also for a directory, which a POSIX fopen would accept).
std::FILE* OpenKitFile(const char* name);

// Whether a kit that would not open is held by another program that shares
// it with nobody (Windows: the system says so); false elsewhere.
bool KitFileInUse(const char* name);

// Whether the path names something that is there and is no directory: how a
// kit named on the command line is told from any other argument.
bool NamesExistingFile(const char* path);

// A file's size and the moment it last changed, as the system keeps them:
// whether the kit was still being written while it was sent.
struct FileStamp {
  unsigned long long size;
  unsigned long long changed;  // in the system's own units
};
// false when the file cannot be looked at.
bool ReadFileStamp(const char* path, FileStamp& stamp);

// Opens the file --log names for appending (created 0644 less the umask);
// -1 when it cannot be opened or is no regular file, why saying which: a
// FIFO or a device could block the run or take what is not its own.
int OpenLogFile(const char* path, const char** why);

// Writes the bytes to the descriptor with one call, so a line appended to a
// log stays whole whatever ends the process; errors are let go.
void WriteWhole(int fd, const char* bytes, std::size_t size);

#include "driver/update_main.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/command_line.h"
#include "driver/module_condition.h"
#include "driver/run_trace.h"
#include "driver/working_state.h"
#include "kit/kit_file.h"
#include "kit/kit_record.h"
#include "midi/device_list.h"
#include "midi/midi_ports.h"
#include "midi/port_choice.h"
#include "platform/platform.h"
#include "protocol/handshake.h"
#include "protocol/transfer.h"

namespace {

// STATUS_CONTROL_C_EXIT, the exit code of a Windows program ended by Ctrl+C.
constexpr int kStoppedExitStatus = static_cast<int>(0xC000013AU);

constexpr char kBanner[] = "TERNAVIK Update V0.2 -> Korvanel III System\n";

// Static, not on the stack: the image alone is 128 KiB.
WorkingState g_state;
// Read by the signal-taking thread.
std::atomic<bool> g_verbose{false};

// Ctrl+C or another ending signal, on the platform's own thread: what the
// module holds is said before the clients close, which may take seconds when
// the MIDI server itself has stopped answering.
void AtEndingSignal(int signalNumber) {
  TraceClosingLines(128 + signalNumber, signalNumber);
  // The trace's own lines, when on the error stream, have ended the line.
  TellModuleConditionAfterStop(g_verbose.load());
  CloseEveryMidiClient();
}

// Brings every run to the ending: flushed output, the closing lines and what
// the module holds, then the pause. kitChanged: the kit file changed between
// its reading and the verdict.
int PauseAndExit(int status, bool kitChanged = false) {
  // Without this a redirected output would show the prompt before the messages.
  std::fflush(stdout);
  TraceClosingLines(status, 0);
  TellModuleCondition(kitChanged);
  // The 1 ms timer costs the whole system power; a window left waiting for a
  // key must not hold it. The ports are closed by now (their close polls in
  // 1 ms pauses too).
  timeEndPeriod(1);
  GiveBackUpdateTurn();
  RunPauseCommand();
  // A driver thread still in a reset or close would hold the process's end
  // for ever: it ends without waiting for it.
  if (MidiCallStillHeld()) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

// A stop (Ctrl+C, Ctrl+Break, the console's close on Windows) taken by the
// main thread: the ports reset and closed within their bounds, the module's
// condition told, and the process ended as Windows programs stopped so are.
// No pause: the person asked to stop.
[[noreturn]] void EndByStop() {
  CloseMidiIn();
  CloseMidiOut();
  std::fflush(stdout);
  TraceClosingLines(128 + 2, 2);
  TellModuleConditionAfterStop(g_verbose.load());
  timeEndPeriod(1);
  GiveBackUpdateTurn();
  std::_Exit(kStoppedExitStatus);
}

// The kit file's size or last change differs from when it was read, or it is gone.
bool KitChangedSinceRead() {
  if (!g_state.kitStamped) return false;
  FileStamp now;
  return !ReadFileStamp(g_state.KitFileName, now) || now.size != g_state.kitStamp.size ||
         now.changed != g_state.kitStamp.changed;
}

}  // namespace

int UpdaterMain(int argc, char** argv, char**) {
  HandleInterrupts(AtEndingSignal);
  const CommandLine line = ReadCommandLine(argc, argv);
  ChooseDevicesNamed(line.device);
  switch (line.action) {
    case CommandLineAction::Help:
      PrintHelp();
      return 0;
    case CommandLineAction::Version:
      PrintVersion();
      return 0;
    case CommandLineAction::Refused:
      PrintRefusal(line);
      return 2;
    case CommandLineAction::List: {
      ResetMidiTransport();
      const bool ready = ListMidiDevices();
      std::fflush(stdout);
      return ready ? 0 : 1;
    }
    case CommandLineAction::Update:
      break;
  }
  // The log is appended to: named after a kit, or a kit under another name,
  // it would spoil the user's copy of the firmware, which goes out next.
  if (line.log != nullptr && (IsKitFileName(line.log) || NamesAKitFile(line.log, line.kit))) {
    std::fprintf(stderr, "korvanel-update: cannot use '%s' as the log: %s\n", line.log,
                 IsKitFileName(line.log) ? "a name ending in .kit is a kit's" : "it is a kit file");
    return 2;
  }
  // A log that cannot be used is refused before any MIDI call.
  if (!StartRunTrace(line)) return 2;
  ResetModuleCondition();
  g_verbose.store(line.verbose);
  std::memset(&g_state, 0, sizeof g_state);
  ResetMidiTransport();

  // Windows' default timer stretches Sleep(1) to 15 ms or more; the protocol
  // counts its waits in 1 ms pauses.
  timeBeginPeriod(1);

  std::printf("%s", kBanner);

  if (!LoadKitFile(g_state.KitFileName, g_state.image, g_state.ModelCode, line.kit, &g_state.kitStamp,
                   &g_state.kitStamped)) {
    return PauseAndExit(1);
  }
  if (!ValidateKitImage(g_state.image)) return PauseAndExit(1);
  TraceTheKit(g_state.KitFileName, g_state.image);

  SetStopEnding(&EndByStop);
  bool finished = OpenMidiPorts() && RunHandshake(g_state.ModelCode) && TransferKitImage(g_state.image);
  SetStopEnding(nullptr);
  CloseMidiIn();
  CloseMidiOut();
  // A stop from now on ends the process at once: the ports are closed.
  SetStopsTakenByPolls(false);
  if (StopRequested()) {
    // Asked between the last poll and the close.
    std::fflush(stdout);
    TraceClosingLines(128 + 2, 2);
    if (!finished) TellModuleConditionAfterStop(g_verbose.load());
    std::_Exit(kStoppedExitStatus);
  }

  // The verdict stands as the module answered, but what it was sent may be
  // a file cut short while it was still being written.
  return PauseAndExit(finished ? 0 : 1, KitChangedSinceRead());
}

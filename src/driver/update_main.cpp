#include "driver/update_main.h"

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
#include "shared/trace.h"

namespace {

// STATUS_CONTROL_C_EXIT, the exit code of a Windows program ended by Ctrl+C.
constexpr int kStoppedExitStatus = static_cast<int>(0xC000013AU);

constexpr char kBanner[] = "TERNAVIK Update V0.2 -> Korvanel III System\n";

// Static, not on the stack: the image alone is 128 KiB.
WorkingState g_state;

// Brings every run to the ending: flushed output, then the pause.
int PauseAndExit(int status) {
  // Without this a redirected output would show the prompt before the messages.
  std::fflush(stdout);
  TraceEnd(status);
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
  TellModuleCondition(true);
  timeEndPeriod(1);
  GiveBackUpdateTurn();
  std::_Exit(kStoppedExitStatus);
}

}  // namespace

int UpdaterMain(int argc, char** argv, char**) {
  HandleInterrupts();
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
  // A log that cannot be used is refused before any MIDI call.
  if (!StartRunTrace(line)) return 2;
  std::memset(&g_state, 0, sizeof g_state);
  ResetMidiTransport();

  // Windows' default timer stretches Sleep(1) to 15 ms or more; the protocol
  // counts its waits in 1 ms pauses.
  timeBeginPeriod(1);

  std::printf("%s", kBanner);

  if (!LoadKitFile(g_state.KitFileName, g_state.image, g_state.ModelCode, line.kit)) return PauseAndExit(1);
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
    if (!finished) TellModuleCondition(true);
    std::_Exit(kStoppedExitStatus);
  }

  return PauseAndExit(finished ? 0 : 1);
}

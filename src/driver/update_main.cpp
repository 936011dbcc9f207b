#include "driver/update_main.h"

#include <atomic>
#include <cstdio>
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
  return status;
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

  bool finished = OpenMidiPorts() && RunHandshake(g_state.ModelCode) && TransferKitImage(g_state.image);
  CloseMidiIn();
  CloseMidiOut();

  // The verdict stands as the module answered, but what it was sent may be
  // a file cut short while it was still being written.
  return PauseAndExit(finished ? 0 : 1, KitChangedSinceRead());
}

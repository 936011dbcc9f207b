#include "driver/command_line.h"

#include <cstdio>
#include <cstring>

#include "shared/command_options.h"

namespace {

constexpr char kUsage[] =
    "usage: korvanel-update [--device NAME] [--verbose] [--log FILE] [KIT]\n"
    "       korvanel-update --list [--device NAME] | --help | --version\n";
constexpr char kProgram[] = "korvanel-update";
constexpr char kDeviceOption[] = "--device";
constexpr char kLogOption[] = "--log";

constexpr char kHelp[] =
    "\n"
    "Puts the firmware of a kit file into a Korvanel III System sound module.\n"
    "\n"
    "Start it in the folder that holds the kit file, the only *.kit file there,\n"
    "or name the kit: korvanel-update path/to/KORVANEL_V2.kit. Its name must begin\n"
    "with KORVANEL. Attach the module over USB as the computer's only MIDI input\n"
    "device first, or choose it with --device. The updater checks every record of\n"
    "the kit, asks the module whether the kit is meant for it, sends the firmware\n"
    "record by record, prints one verdict and waits for a key.\n"
    "\n"
    "Options:\n"
    "  --device NAME   use the MIDI ports whose names contain NAME (any letter case)\n"
    "  --verbose       a trace of the run on the error stream: ports, requests,\n"
    "                  every transmission and reply, and the module's condition\n"
    "  --log FILE      append the same events to FILE as JSON Lines (a regular file)\n"
    "Options that read no kit and send nothing to the module:\n"
    "  -h, --help, /?  this text\n"
    "  --version       the version, and the model code and update request of this build\n"
    "  --list          the MIDI devices as the updater counts them, and which it would open\n"
    "\n"
    "Exit status: 0 after a finished update (\"Target update successfully!\"), and\n"
    "for --help, --version and a --list that finds the module alone; 1 after every\n"
    "other outcome; 2 for an unknown option, an option without its value, or a\n"
    "--log FILE that cannot be used.\n";

const OptionEntry kOptions[] = {
    {"--help", nullptr, {"-h", "/?"}}, {"--version", nullptr}, {"--list", nullptr},
    {kDeviceOption, "a device name"},  {"--verbose", nullptr}, {kLogOption, "a file name"},
};
const OptionEntry& kHelpOption = kOptions[0];
const OptionEntry& kVersionOption = kOptions[1];
const OptionEntry& kDevice = kOptions[3];
const OptionEntry& kVerbose = kOptions[4];
const OptionEntry& kLog = kOptions[5];

}  // namespace

CommandLine ReadCommandLine(int argc, char** argv) {
  CommandLine line;
  ArgumentReader reader{argc, argv, kOptions, sizeof kOptions / sizeof kOptions[0]};
#ifdef _WIN32
  reader.slashOptions = true;
#endif
  Argument arg;
  while (NextArgument(reader, arg)) {
    if (arg.kind == ArgumentKind::Plain) {
      // Every plain argument names the kit: a mistyped name must not let the
      // folder's own kit go out in its place.
      if (line.kit != nullptr) {
        line.action = CommandLineAction::Refused;
        line.refusal = arg;
        line.secondKit = true;
        return line;
      }
      line.kit = arg.text;
      continue;
    }
    if (arg.kind != ArgumentKind::Option) {
      // An option we do not know must not go on to rewrite the module's firmware.
      line.action = CommandLineAction::Refused;
      line.refusal = arg;
      return line;
    }
    if (Is(arg, kDevice)) {
      line.device = arg.value;
      continue;
    }
    if (Is(arg, kVerbose)) {
      line.verbose = true;
      continue;
    }
    if (Is(arg, kLog)) {
      line.log = arg.value;
      continue;
    }
    const CommandLineAction action = Is(arg, kHelpOption)      ? CommandLineAction::Help
                                     : Is(arg, kVersionOption) ? CommandLineAction::Version
                                                               : CommandLineAction::List;
    // The first option named decides; help before everything else.
    if (line.action == CommandLineAction::Update || action == CommandLineAction::Help) line.action = action;
  }
  return line;
}

void PrintHelp() { std::printf("%s%s", kUsage, kHelp); }

void PrintVersion() { ::PrintVersion("korvanel-update", true); }

void PrintRefusal(const CommandLine& line) {
  if (line.secondKit) {
    char problem[400];
    std::snprintf(problem, sizeof problem, "a second kit named: '%.300s' (name one kit at most)",
                  line.refusal.text);
    RefuseCommandLine(kProgram, kUsage, problem);
    return;
  }
  RefuseArgument(kProgram, kUsage, line.refusal);
}

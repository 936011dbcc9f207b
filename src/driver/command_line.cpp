#include "driver/command_line.h"

#include <cstdio>
#include <cstring>

#include "kit/kit_file.h"
#include "platform/platform.h"
#include "shared/model_config.h"

namespace {

constexpr char kUsage[] =
    "usage: korvanel-update [--device NAME] [--verbose] [--log FILE] [KIT]\n"
    "       korvanel-update --list [--device NAME] | --help | --version\n";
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

}  // namespace

CommandLine ReadCommandLine(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    CommandLineAction action;
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "/?") == 0) {
      action = CommandLineAction::Help;
    } else if (std::strcmp(arg, "--version") == 0) {
      action = CommandLineAction::Version;
    } else if (std::strcmp(arg, "--list") == 0) {
      action = CommandLineAction::List;
    } else if (std::strcmp(arg, kDeviceOption) == 0 || std::strncmp(arg, "--device=", 9) == 0) {
      const char* name = arg[8] == '=' ? arg + 9 : (i + 1 < argc ? argv[++i] : nullptr);
      // Without a name every device would match: the choice asked for would be lost.
      if (name == nullptr || name[0] == '\0')
        return CommandLine{CommandLineAction::Refused, kDeviceOption, true};
      line.device = name;
      continue;
    } else if (std::strcmp(arg, "--verbose") == 0) {
      line.verbose = true;
      continue;
    } else if (std::strcmp(arg, kLogOption) == 0 || std::strncmp(arg, "--log=", 6) == 0) {
      const char* file = arg[5] == '=' ? arg + 6 : (i + 1 < argc ? argv[++i] : nullptr);
      if (file == nullptr || file[0] == '\0')
        return CommandLine{CommandLineAction::Refused, kLogOption, true};
      line.log = file;
      continue;
    } else if (arg[0] == '-') {
      // An option we do not know must not go on to rewrite the module's firmware.
      return CommandLine{CommandLineAction::Refused, arg};
    } else {
      if (line.kit == nullptr && (IsKitFileName(arg) || NamesExistingFile(arg))) line.kit = arg;
      continue;
    }
    // The first option named decides; help before everything else.
    if (line.action == CommandLineAction::Update || action == CommandLineAction::Help) line.action = action;
  }
  return line;
}

void PrintHelp() { std::printf("%s%s", kUsage, kHelp); }

void PrintVersion() {
  std::printf("korvanel-update %s\n", kUpdaterVersion);
  std::printf("model code: 0x%02X\n", static_cast<unsigned>(kModelCode));
  std::printf("update request:");
  for (std::uint8_t byte : kUpdateRequest) std::printf(" %02X", static_cast<unsigned>(byte));
  std::printf("\n");
}

void PrintRefusal(const CommandLine& line) {
  if (line.missingValue) {
    const char* what = std::strcmp(line.refused, kLogOption) == 0 ? "a file name" : "a device name";
    std::fprintf(stderr, "korvanel-update: option '%s' needs %s\n%s", line.refused, what, kUsage);
  } else {
    std::fprintf(stderr, "korvanel-update: unknown option '%s'\n%s", line.refused, kUsage);
  }
}

#include "driver/command_line.h"

#include <cstdio>
#include <cstring>

#include "shared/model_config.h"

namespace {

constexpr char kUsage[] = "usage: korvanel-update [--help | --version | --list]\n";

constexpr char kHelp[] =
    "\n"
    "Puts the firmware of a kit file into a Korvanel III System sound module.\n"
    "\n"
    "Start it without options in the folder that holds the kit file: the first\n"
    "*.kit file there, whose name must begin with KORVANEL. Attach the module over\n"
    "USB as the computer's only MIDI input device first. The updater checks every\n"
    "record of the kit, asks the module whether the kit is meant for it, sends the\n"
    "firmware record by record, prints one verdict and waits for a key.\n"
    "\n"
    "Options (none of them reads a kit or sends anything to the module):\n"
    "  -h, --help, /?  this text\n"
    "  --version       the version, and the model code and update request of this build\n"
    "  --list          the MIDI devices as the updater counts them, and which it would open\n"
    "\n"
    "Exit status: 0 after a finished update (\"Target update successfully!\"), and\n"
    "for --help, --version and a --list that finds the module alone; 1 after every\n"
    "other outcome; 2 for an unknown option.\n";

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
    } else if (arg[0] == '-') {
      // An option we do not know must not go on to rewrite the module's firmware.
      return CommandLine{CommandLineAction::Refused, arg};
    } else {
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

void PrintRefusal(const char* argument) {
  std::fprintf(stderr, "korvanel-update: unknown option '%s'\n%s", argument, kUsage);
}

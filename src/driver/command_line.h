// The few options the updater takes, and the kit it may be given. --help,
// --version and --list read no kit and send nothing. A plain argument is the
// kit, whatever its name (a file dropped on the program on Windows arrives as
// one); a second is refused, and so is any "/x" but "/?" on Windows.
#pragma once

#include "shared/command_options.h"

enum class CommandLineAction {
  Update,   // no option: the update itself
  Help,     // --help, -h, /?
  Version,  // --version
  List,     // --list
  Refused,  // an unknown option, an option without its value, a second kit
};

struct CommandLine {
  CommandLineAction action = CommandLineAction::Update;
  Argument refusal;              // Refused: the argument refused
  bool secondKit = false;        // Refused: a second plain argument
  const char* kit = nullptr;     // the kit named, or null: the folder's one kit
  const char* device = nullptr;  // --device: a part of the names of the ports to use, or null
  bool verbose = false;          // --verbose: a trace of the run on the error stream
  const char* log = nullptr;     // --log: the file the run's events are appended to, or null
};

CommandLine ReadCommandLine(int argc, char** argv);

void PrintHelp();
void PrintVersion();
// The one-line error and the usage, on the error stream.
void PrintRefusal(const CommandLine& line);

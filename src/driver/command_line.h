// The few options the updater takes, and the kit it may be given. --help,
// --version and --list read no kit and send nothing. The first plain
// argument that ends in ".kit" or names a file is the kit (a file dropped on
// the program on Windows arrives as one); every other is ignored.
#pragma once

enum class CommandLineAction {
  Update,   // no option: the update itself
  Help,     // --help, -h, /?
  Version,  // --version
  List,     // --list
  Refused,  // an unknown argument that begins with '-', or an option without its value
};

struct CommandLine {
  CommandLineAction action = CommandLineAction::Update;
  const char* refused = nullptr;  // the argument refused
  bool missingValue = false;      // refused: it needs a value and has none
  const char* kit = nullptr;      // the kit named, or null: the folder's one kit
  const char* device = nullptr;   // --device: a part of the names of the ports to use, or null
  bool verbose = false;           // --verbose: a trace of the run on the error stream
  const char* log = nullptr;      // --log: the file the run's events are appended to, or null
};

CommandLine ReadCommandLine(int argc, char** argv);

void PrintHelp();
void PrintVersion();
// The one-line error and the usage, on the error stream.
void PrintRefusal(const CommandLine& line);

// The few options the updater takes. None of them reads a kit or sends
// anything; every other argument is ignored, as a kit file dropped on the
// program on Windows arrives as one.
#pragma once

enum class CommandLineAction {
  Update,   // no option: the update itself
  Help,     // --help, -h, /?
  Version,  // --version
  List,     // --list
  Refused,  // an unknown argument that begins with '-'
};

struct CommandLine {
  CommandLineAction action = CommandLineAction::Update;
  const char* refused = nullptr;  // the argument refused
};

CommandLine ReadCommandLine(int argc, char** argv);

void PrintHelp();
void PrintVersion();
// The one-line error and the usage, on the error stream.
void PrintRefusal(const char* argument);

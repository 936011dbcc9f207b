// How every program of the project reads its command line: "--name VALUE"
// and "--name=VALUE" alike, "--" ending the options, a lone "-" a plain
// argument, and one style for the errors, the usage and the version.
#pragma once

#include <cstddef>

struct OptionEntry {
  const char* name;                             // "--device"
  const char* valueName;                        // what its value is ("a device name"), or null: it takes none
  const char* aliases[2] = {nullptr, nullptr};  // "-h", "/?"
};

enum class ArgumentKind {
  Option,         // one of the table's, with its value when it takes one
  Plain,          // not an option (also everything after "--")
  Unknown,        // looks like an option, and is none of the table's
  MissingValue,   // an option that takes a value, given none or an empty one
  UnwantedValue,  // "--flag=VALUE" for an option that takes none
};

struct Argument {
  ArgumentKind kind = ArgumentKind::Plain;
  const OptionEntry* option = nullptr;  // Option, MissingValue, UnwantedValue
  const char* text = nullptr;           // the argument as given
  const char* value = nullptr;          // Option: its value, or null
};

struct ArgumentReader {
  int argc;
  char** argv;
  const OptionEntry* options;
  std::size_t optionCount;
  // On Windows "/x" is an option's form: any not in the table is unknown,
  // never taken for a path.
  bool slashOptions = false;
  int next = 1;
  bool optionsEnded = false;
};

// The next argument into argument; false when none is left.
bool NextArgument(ArgumentReader& reader, Argument& argument);

// Whether the option read is this entry.
inline bool Is(const Argument& argument, const OptionEntry& entry) {
  return argument.kind == ArgumentKind::Option && argument.option == &entry;
}

// "PROGRAM: PROBLEM" and the usage, on the error stream; returns 2, the
// exit status of every usage error.
int RefuseCommandLine(const char* program, const char* usage, const char* problem);
// The same for an argument NextArgument could not take: "unknown option
// 'X'", "option 'X' needs A", "option 'X' takes no value".
int RefuseArgument(const char* program, const char* usage, const Argument& argument);

// "PROGRAM VERSION" and, for the programs that speak to or as the module,
// the model code and update request this build was made for.
void PrintVersion(const char* program, bool withModel);

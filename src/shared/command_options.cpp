#include "shared/command_options.h"

#include <cstdio>
#include <cstring>

#include "shared/model_config.h"

namespace {

bool NamedBy(const OptionEntry& entry, const char* word, std::size_t length) {
  if (std::strlen(entry.name) == length && std::strncmp(entry.name, word, length) == 0) return true;
  for (const char* alias : entry.aliases) {
    if (alias != nullptr && std::strlen(alias) == length && std::strncmp(alias, word, length) == 0)
      return true;
  }
  return false;
}

const OptionEntry* FindOption(const ArgumentReader& reader, const char* word, std::size_t length) {
  for (std::size_t i = 0; i < reader.optionCount; ++i) {
    if (NamedBy(reader.options[i], word, length)) return &reader.options[i];
  }
  return nullptr;
}

}  // namespace

bool NextArgument(ArgumentReader& reader, Argument& argument) {
  if (reader.next >= reader.argc) return false;
  const char* arg = reader.argv[reader.next++];
  argument = Argument{};
  argument.text = arg;
  if (reader.optionsEnded) return true;
  if (std::strcmp(arg, "--") == 0) {
    reader.optionsEnded = true;
    return NextArgument(reader, argument);
  }
  // The whole argument first ("/?" is help on every system), then what
  // comes before its first '='.
  const OptionEntry* entry = FindOption(reader, arg, std::strlen(arg));
  const bool dashed = arg[0] == '-' && arg[1] != '\0';
  const bool slashed = reader.slashOptions && arg[0] == '/';
  if (entry == nullptr && !dashed && !slashed) return true;
  const char* equals = nullptr;
  if (entry == nullptr) {
    equals = std::strchr(arg, '=');
    if (equals != nullptr) entry = FindOption(reader, arg, static_cast<std::size_t>(equals - arg));
  }
  if (entry == nullptr) {
    argument.kind = ArgumentKind::Unknown;
    return true;
  }
  argument.option = entry;
  if (entry->valueName == nullptr) {
    argument.kind = equals != nullptr ? ArgumentKind::UnwantedValue : ArgumentKind::Option;
    return true;
  }
  const char* value = nullptr;
  if (equals != nullptr) {
    value = equals + 1;
  } else if (reader.next < reader.argc) {
    value = reader.argv[reader.next++];
  }
  // An empty value would mean "any" or "none" where the user asked for one.
  argument.kind = value == nullptr || value[0] == '\0' ? ArgumentKind::MissingValue : ArgumentKind::Option;
  argument.value = argument.kind == ArgumentKind::Option ? value : nullptr;
  return true;
}

int RefuseCommandLine(const char* program, const char* usage, const char* problem) {
  std::fprintf(stderr, "%s: %s\n%s", program, problem, usage);
  return 2;
}

int RefuseArgument(const char* program, const char* usage, const Argument& argument) {
  char problem[400];
  switch (argument.kind) {
    case ArgumentKind::MissingValue:
      std::snprintf(problem, sizeof problem, "option '%s' needs %s", argument.option->name,
                    argument.option->valueName);
      break;
    case ArgumentKind::UnwantedValue:
      std::snprintf(problem, sizeof problem, "option '%s' takes no value", argument.option->name);
      break;
    default:
      std::snprintf(problem, sizeof problem, "unknown option '%.300s'", argument.text);
      break;
  }
  return RefuseCommandLine(program, usage, problem);
}

void PrintVersion(const char* program, bool withModel) {
  std::printf("%s %s\n", program, kUpdaterVersion);
  if (!withModel) return;
  std::printf("model code: 0x%02X\n", static_cast<unsigned>(kModelCode));
  std::printf("update request:");
  for (std::uint8_t byte : kUpdateRequest) std::printf(" %02X", static_cast<unsigned>(byte));
  std::printf("\n");
}

// The one option reader of the three programs: the forms a person types, and
// the ones that must never pass for something else.
#include "shared/command_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const OptionEntry kEntries[] = {
    {"--help", nullptr, {"-h", "/?"}},
    {"--verbose", nullptr},
    {"--log", "a file name"},
    {"--output", "a file name", {"-o"}},
};

// Each argument read, as "KIND:option:value" (Plain and Unknown: "KIND:text").
std::vector<std::string> Read(std::vector<std::string> words, bool slashOptions = false) {
  words.insert(words.begin(), "program");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  ArgumentReader reader{static_cast<int>(argv.size()), argv.data(), kEntries,
                        sizeof kEntries / sizeof kEntries[0]};
  reader.slashOptions = slashOptions;
  std::vector<std::string> read;
  Argument arg;
  while (NextArgument(reader, arg)) {
    switch (arg.kind) {
      case ArgumentKind::Option:
        read.push_back(std::string("option:") + arg.option->name + ":" +
                       (arg.value != nullptr ? arg.value : "-"));
        break;
      case ArgumentKind::Plain:
        read.push_back(std::string("plain:") + arg.text);
        break;
      case ArgumentKind::Unknown:
        read.push_back(std::string("unknown:") + arg.text);
        break;
      case ArgumentKind::MissingValue:
        read.push_back(std::string("missing:") + arg.option->name);
        break;
      case ArgumentKind::UnwantedValue:
        read.push_back(std::string("unwanted:") + arg.option->name);
        break;
    }
  }
  return read;
}

using Words = std::vector<std::string>;

TEST(CommandOptions, ReadsEveryForm) {
  // A value after the option or after '=', which may hold '=' itself.
  EXPECT_EQ(Read({"--log", "a.txt", "--log=b=c", "-o", "x", "-o=y"}),
            (Words{"option:--log:a.txt", "option:--log:b=c", "option:--output:x", "option:--output:y"}));
  // "--" ends the options, once: what follows, "--" too, is plain.
  EXPECT_EQ(Read({"--verbose", "--", "--verbose", "--", "-x"}),
            (Words{"option:--verbose:-", "plain:--verbose", "plain:--", "plain:-x"}));
  // A lone "-" is a name (standard input); a value is taken whatever it looks like.
  EXPECT_EQ(Read({"-", "--log", "--verbose"}), (Words{"plain:-", "option:--log:--verbose"}));
  EXPECT_EQ(Read({"-h", "/?"}), (Words{"option:--help:-", "option:--help:-"}));
}

TEST(CommandOptions, RefusesWhatIsNoOption) {
  // An empty value would stand for "any" or "none" where one was asked for.
  EXPECT_EQ(Read({"--log"}), (Words{"missing:--log"}));
  EXPECT_EQ(Read({"--log="}), (Words{"missing:--log"}));
  EXPECT_EQ(Read({"--verbose=yes"}), (Words{"unwanted:--verbose"}));
  // No prefix matching: a shortened or joined name is unknown.
  EXPECT_EQ(Read({"--verb", "-hx", "--help-me", "-=x"}),
            (Words{"unknown:--verb", "unknown:-hx", "unknown:--help-me", "unknown:-=x"}));
  // Off Windows a slash begins a path; on Windows an option's form.
  EXPECT_EQ(Read({"/list", "/tmp/KORVANEL.kit"}), (Words{"plain:/list", "plain:/tmp/KORVANEL.kit"}));
  EXPECT_EQ(Read({"/list", "/?", "--", "/x"}, true), (Words{"unknown:/list", "option:--help:-", "plain:/x"}));
}

}  // namespace
